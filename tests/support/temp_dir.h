// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes away (links inside are removed, not followed).
// Its path is canonical, so the launcher's link guard accepts it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantmoor::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Writes a whole file, creating missing parent folders; aborts the test run on failure.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file; aborts the test run when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace vantmoor::test_support
