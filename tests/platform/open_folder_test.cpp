// Opening a folder in the file manager through the desktop's opener, with a
// stand-in opener on PATH that records its arguments.
#include "platform/open_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

// Replaces PATH for as long as the object lives. The destructor puts the old value back even when
// a fatal assertion leaves the test early, so later tests find their programs.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH"))
      old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenFolder, TheFolderIsTheOpenersOneArgumentBlanksIncluded) {
  test_support::TempDir dir;
  const fs::path record = dir / "arguments.txt";
  // The script writes the argument count first, so a path split at its blanks would start with 3
  // and not 1.
  test_support::write_file(dir / "bin" / "xdg-open",
                           "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + "'\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  PathOverride path((dir / "bin").string());

  const std::string folder = (dir / "My Games" / "data root").string();
  ASSERT_TRUE(open_folder_in_file_manager(folder));
  // The call may return before the opener has run, so wait up to 200 * 10 ms = 2 s for its record.
  for (int i = 0; i < 200 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the file before printf fills it, so existing does not yet mean written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test_support::read_file(record), "1|" + folder + "|");
}

TEST(OpenFolder, AMissingOpenerIsProgramNotFound) {
  test_support::TempDir empty;
  // An empty folder as the whole PATH hides an opener installed on the machine.
  PathOverride path(empty.path().string());
  Result<void> opened = open_folder_in_file_manager("/tmp");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "program not found");
}

}  // namespace
}  // namespace vantmoor::platform
