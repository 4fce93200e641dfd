/*
 * Gives tests a private folder on disk and small helpers to fill and inspect it. Failures of
 * folder creation and file opening go through fail, which prints to stderr and aborts.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vantmoor::test_support {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "test support: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vantmoor-test-XXXXXX").string();
  // mkdtemp replaces the six X characters inside the string's own buffer, so afterwards `pattern`
  // holds the name of the created folder.
  if (::mkdtemp(pattern.data()) == nullptr)
    fail("cannot create a temporary folder under " + pattern);
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overload reports failure through its argument, since an exception leaving a
  // destructor would end the process.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
  std::error_code error;
  // The error is not examined: without its parent folder the stream cannot open, and the check
  // after the write catches that.
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out)
    fail("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  // Iteration order is unspecified, hence the sort below; subfolders are listed but not entered.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vantmoor::test_support
