/*
 * Runs the installed-folder check against real files in a temporary directory and pins down which
 * error each kind of damage gives. The fixture writes one fixed set of files and derives the
 * inventory from the same set, so an untouched folder matches it. Tests then change the folder and
 * call verify, which builds a new stage control over the fixture's current worker pool. A last
 * test calls the file listing on its own, since the extra-file check depends on how names are
 * spelled there.
 */
#include "engine/verify_installed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/stage_control.h"
#include "platform/worker_pool.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// The order matters to the fault-priority cases: levels/deep/2.dat stands before z.txt. The 3 MiB
// file leaves room for a flipped byte at offset 2 MiB, well past its start.
const test_support::PackageFiles kFiles = {
    {"game.exe", "MZ pretend program"},
    {"levels/1.dat", std::string(3 << 20, 'L')},
    {"levels/deep/2.dat", "second level"},
    {"readme.md", ""},
    {"a/b", "nested"},
    {"z.txt", "last"},
};

class VerifyVersionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, content] : kFiles)
      write_file(folder(), path, content);
  }
  // Hides the imported function of the same name inside the fixture and its tests, so calls to the
  // two-argument one must be qualified there.
  static void write_file(const fs::path& base, const std::string& path, const std::string& bytes) {
    test_support::write_file(base / path, bytes);
  }
  fs::path folder() const { return dir.path() / "version"; }
  // The pool is looked up on each call, so a test may replace workers between calls.
  EngineResult<void> verify(CancelToken cancel = CancelToken()) const {
    return verify_version_folder(StageControl(std::move(cancel), ProgressSink(), *workers),
                                 inventory, folder());
  }

  TempDir dir;
  // Several hashing threads, so that files finish out of inventory order.
  std::unique_ptr<platform::WorkerPool> workers = std::make_unique<platform::WorkerPool>(3);
  std::vector<records::ReleaseFile> inventory = test_support::release_with_files(kFiles).files;
};

// Flipping the lowest bit always changes the byte and keeps the file's length, so a size
// comparison alone cannot notice it. The offset must lie inside the file.
void flip_byte(const fs::path& file, std::streamoff at) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(at);
  char byte = 0;
  stream.get(byte);
  // Reading moved the shared file position on by one, so it is set back; a file stream also needs
  // a seek between reading and writing.
  stream.seekp(at);
  stream.put(static_cast<char>(byte ^ 1));
}

TEST_F(VerifyVersionFolderTest, AnIntactFolderPassesAndAnEmptyExtraFolderLeavesNoTrace) {
  fs::create_directories(folder() / "empty" / "deeper");
  auto result = verify();
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(VerifyVersionFolderTest, EachFaultHasItsMessage) {
  const std::string damaged =
      "Installed files changed or are damaged; reinstall the approved package";
  const std::string extra = "Installed directory contains unapproved additional files";
  const std::string links = "Launcher paths may not traverse symbolic links or junctions";
  // The change is applied to a freshly written folder, and the message must match the error text
  // exactly.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"one flipped byte", [](const fs::path& v) { flip_byte(v / "levels/1.dat", 2 << 20); },
       damaged},
      {"truncated", [](const fs::path& v) { fs::resize_file(v / "levels/deep/2.dat", 3); },
       damaged},
      {"missing", [](const fs::path& v) { fs::remove(v / "z.txt"); },
       "Cannot read file: No such file or directory (os error 2)"},
      {"extra file", [](const fs::path& v) { test_support::write_file(v / "extra.txt", "x"); },
       extra},
      {"extra file in a subfolder",
       [](const fs::path& v) { test_support::write_file(v / "levels/deep/extra.txt", "x"); },
       extra},
      {"a backslash name beside its slash twin",
       [](const fs::path& v) { test_support::write_file(v / "a\\b", "nested"); }, extra},
      {"a non-UTF-8 name", [](const fs::path& v) { test_support::write_file(v / "\xff.txt", ""); },
       extra},
      {"a pipe in place of a file",
       [](const fs::path& v) {
         // The inventory lists readme.md as empty, so a pipe's size of 0 would not give it away;
         // its type has to.
         fs::remove(v / "readme.md");
         ASSERT_EQ(::mkfifo((v / "readme.md").c_str(), 0600), 0);
       },
       "Cannot read file: Invalid argument (os error 22)"},
      {"a linked subfolder",
       [](const fs::path& v) { fs::create_directory_symlink(v / "levels", v / "more"); }, links},
      {"an inventory file through a link",
       [](const fs::path& v) {
         // The bytes are still reachable under their inventory paths through the link, so hashing
         // alone would pass.
         fs::rename(v / "levels", v / "real-levels");
         fs::create_directory_symlink(v / "real-levels", v / "levels");
       },
       links},
      {"the first fault in inventory order wins over a later one",
       [](const fs::path& v) {
         // Three faults at once: the missing third file must win over the changed sixth one and
         // the extra file.
         flip_byte(v / "z.txt", 0);
         fs::remove(v / "levels/deep/2.dat");
         test_support::write_file(v / "extra.txt", "x");
       },
       "Cannot read file: No such file or directory (os error 2)"},
      {"a changed file is reported before an extra one",
       [](const fs::path& v) {
         // The last inventory file is the changed one, so the whole inventory has to be checked
         // before extras are reported.
         flip_byte(v / "z.txt", 0);
         test_support::write_file(v / "extra.txt", "x");
       },
       damaged},
  };
  // With helper threads, and with none (every one refused: all hashing in line).
  for (unsigned threads : {3u, 0u}) {
    workers = std::make_unique<platform::WorkerPool>(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // Clears the previous case's damage, links and extra files included; SetUp alone would only
      // rewrite the listed files.
      fs::remove_all(folder());
      SetUp();
      c.change(folder());
      auto result = verify();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.message);
      EXPECT_FALSE(result.is_cancelled());
    }
  }
}

TEST_F(VerifyVersionFolderTest, ACancelEndsItAsACancellation) {
  std::atomic<int> polls{0};
  // Polls one and two answer false, the third and later ones true. The lambda holds a reference to
  // polls, which outlives the call.
  auto result = verify(CancelToken([&] { return ++polls > 2; }));  // at the third file
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.is_cancelled());
  EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
}

TEST(CollectFiles, NamesAsStoredRelativeToTheRoot) {
  TempDir dir;
  test_support::write_file(dir / "v/a/b.txt", "");
  test_support::write_file(dir / "v/a\\c.txt", "");
  test_support::write_file(dir / "v/A/B.TXT", "");
  test_support::write_file(dir / "v/bad\xff\xfe.bin", "");
  fs::create_directories(dir / "v/empty");
  std::set<std::string> found;
  auto result = collect_files(dir / "v", dir / "v", found);
  ASSERT_TRUE(result.ok()) << result.error();
  // Case and the backslash are kept, the empty folder adds nothing, and each of the two invalid
  // bytes becomes its own three-byte U+FFFD.
  EXPECT_EQ(found, (std::set<std::string>{"A/B.TXT", "a/b.txt", "a\\c.txt",
                                          "bad\xEF\xBF\xBD\xEF\xBF\xBD.bin"}));

  // Starting in a subfolder still gives names relative to the first argument: a/b.txt, not b.txt.
  std::set<std::string> below;
  ASSERT_TRUE(collect_files(dir / "v", dir / "v/a", below).ok());
  EXPECT_EQ(below, (std::set<std::string>{"a/b.txt"}));
  EXPECT_EQ(collect_files(dir / "v", dir / "v/missing", below).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantmoor::engine
