// Extraction of a fuzzed package against a fixed signed inventory, in a real
// temporary data root. Whatever the package holds: nothing outside the
// staging folder changes, the staging folder holds no link or special file
// and nothing the inventory does not name, and the extraction succeeds only
// when the staging folder then holds exactly the signed files, byte for byte.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "fuzz/fuzz_check.h"
#include "platform/fs/file_system.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace vantmoor;

// The signed inventory: path and content of every file.
const std::vector<std::pair<std::string, std::string>> kSignedFiles = {
    {"game.exe", "MZ a small program"},
    {"data/level.bin", std::string(300, 'L') + "end"},
    {"data/deep/empty.txt", ""},
};

records::Release signed_release() {
  records::Release release;
  release.id = "demo";
  release.title = "Demo";
  release.version = "1.0.0";
  release.executable = "game.exe";
  for (const auto& [path, content] : kSignedFiles) {
    release.files.push_back({path, platform::sha256_hex(content), content.size()});
    release.unpackedSize += content.size();
  }
  return release;
}

// What an entry is, as lstat sees it, and a file's size.
struct Seen {
  char kind;  // 'f' file, 'd' folder, 'l' link, 'o' other
  std::uint64_t size;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> tree(const fs::path& top, const fs::path& skip = {}) {
  std::map<std::string, Seen> seen;
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path() == skip)
        continue;
      struct stat info {};
      FUZZ_CHECK(::lstat(entry.path().c_str(), &info) == 0);
      char kind = S_ISREG(info.st_mode)   ? 'f'
                  : S_ISDIR(info.st_mode) ? 'd'
                  : S_ISLNK(info.st_mode) ? 'l'
                                          : 'o';
      seen[fs::relative(entry.path(), top).string()] = {
          kind, kind == 'f' ? static_cast<std::uint64_t>(info.st_size) : 0};
      if (kind == 'd')
        folders.push_back(entry.path());
    }
  }
  return seen;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct World {
  test_support::TempDir root;
  std::shared_ptr<engine::Engine> engine = test_support::make_test_engine(root.path());
  records::Release release = signed_release();
  fs::path staging = root / "games" / "demo" / "versions" / ".stage-fuzz";
  fs::path package = root / "downloads" / "demo.zip";
  std::map<std::string, Seen> before;
  std::set<std::string> signed_paths;
  std::set<std::string> implied_folders;

  World() {
    FUZZ_CHECK(platform::make_directories(staging.parent_path()).ok());
    std::ofstream(package, std::ios::binary) << "placeholder";
    before = tree(root.path(), staging);
    for (const auto& [path, content] : kSignedFiles) {
      signed_paths.insert(path);
      for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
           folder = folder.parent_path())
        implied_folders.insert(folder.string());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::ofstream(world.package, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(platform::make_directory(world.staging).ok());

  auto extracted =
      engine::extract_package(engine::operation_stage_control(*world.engine, world.release),
                              world.release, world.package, world.staging);

  // Outside the staging folder only the package's own size may differ.
  auto after = tree(world.root.path(), world.staging);
  after["downloads/demo.zip"].size = world.before["downloads/demo.zip"].size;
  FUZZ_CHECK(after == world.before);

  const auto staged = tree(world.staging);
  std::size_t files = 0;
  for (const auto& [path, seen] : staged) {
    FUZZ_CHECK(seen.kind == 'f' || seen.kind == 'd');
    if (seen.kind == 'd') {
      FUZZ_CHECK(world.implied_folders.contains(path));
    } else {
      FUZZ_CHECK(world.signed_paths.contains(path));
      ++files;
    }
  }
  if (extracted) {
    FUZZ_CHECK(files == kSignedFiles.size());
    for (const auto& [path, content] : kSignedFiles)
      FUZZ_CHECK(read_all(world.staging / path) == content);
  }
  FUZZ_CHECK(platform::remove_tree(world.staging).ok());
  return 0;
}
