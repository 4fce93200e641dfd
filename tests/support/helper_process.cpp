/*
 * Puts a copy of sleep at the wanted path and runs it there for up to 600 seconds, ten minutes.
 */
#include "support/helper_process.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vantmoor::test_support {

namespace fs = std::filesystem;

HelperProcess::HelperProcess(const fs::path& executable) {
  std::error_code error;
  fs::create_directories(executable.parent_path(), error);
  // This overwrites the code from create_directories, but a missing parent still shows because the
  // copy then fails.
  fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "helper process: cannot copy sleep: %s\n", error.message().c_str());
    std::abort();
  }
  program_.emplace(std::vector<std::string>{executable.string(), "600"}, "/");
}

}  // namespace vantmoor::test_support
