// A hostile program of the same user races the game launch: while the launch
// repeats, it swaps the game's data folder for a link to a folder outside
// the data root, or the game's program for an unsigned one. The game must
// never run outside the data root and the unsigned program must never run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "engine/launch_game.h"
#include "platform/fs/race_free_open.h"
#include "support/install_fixture.h"
#include "support/link_swap_racer.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr auto kRowLength = 3s;

// The game is a native program that leaves a file named after its process
// in its working folder and ends at once, so that launches can follow each
// other without "The game is already running". (A script starts by its name
// after the check, so a swap of that name can change what runs.)
std::string game_program() {
  return read_file(VANTMOOR_TEST_GAME_ONCE);
}

// A hostile thread that keeps each state for a while: it exchanges `path`
// with `replacement` (one atomic exchange of two names), leaves the
// replacement there for `swapped_for`, exchanges them back and leaves the
// original for `back_for`, until stopped. The replacement (an unsigned
// program, or a link to a folder outside the data root) lies on the same file
// system.
class PacedSwapRacer {
 public:
  PacedSwapRacer(fs::path path, fs::path replacement, std::chrono::microseconds swapped_for,
                 std::chrono::microseconds back_for)
      : path_(std::move(path)),
        replacement_(std::move(replacement)),
        swapped_for_(swapped_for),
        back_for_(back_for) {
    thread_ = std::thread([this] { run(); });
  }
  ~PacedSwapRacer() { stop(); }

  void stop() {
    if (!thread_.joinable())
      return;
    stopping_ = true;
    thread_.join();
  }
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  bool exchange() {
    return ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, replacement_.c_str(), RENAME_EXCHANGE) ==
           0;
  }
  static void pause(std::chrono::microseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  void run() {
    while (!stopping_.load(std::memory_order_relaxed)) {
      if (!exchange())
        continue;
      pause(swapped_for_);
      while (!exchange()) {
      }
      swaps_.fetch_add(1, std::memory_order_relaxed);
      pause(back_for_);
    }
  }

  fs::path path_;
  fs::path replacement_;
  std::chrono::microseconds swapped_for_;
  std::chrono::microseconds back_for_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

// The entries of a folder with the bytes of its files, for a byte-exact
// comparison.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : test_support::folder_names(folder))
    entries.emplace_back(name,
                         fs::is_directory(folder / name) ? "(folder)" : read_file(folder / name));
  return entries;
}

// How many files in `folder` have names starting with `prefix`.
std::size_t count_named(const fs::path& folder, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& name : test_support::folder_names(folder))
    count += name.starts_with(prefix) ? 1 : 0;
  return count;
}

// One game installed the real way, whose program is native. Each row runs
// with the kernel's resolution and with the component walk forced.
class RaceLaunchTest : public test_support::ResolutionModeTest {
 protected:
  void SetUp() override {
    ResolutionModeTest::SetUp();
    if (IsSkipped())
      return;
    quest_ = fixture_.make_package("quest", "1.0",
                                   {{"bin/game.exe", game_program()}, {"readme.txt", "Read me"}});
    fixture_.host(quest_);
    fixture_.publish("stable", 1, {quest_.release});
    auto checked = check_updates_task(engine());
    ASSERT_TRUE(checked) << checked.error();
    auto installed = install_game_task(engine(), "quest");
    ASSERT_TRUE(installed) << installed.error();
  }

  Engine& engine() { return fixture_.engine(); }
  fs::path game() const { return fixture_.root() / "games" / "quest"; }
  fs::path data() const { return game() / "data"; }
  fs::path program() const {
    return game() / "versions" / quest_.release.archiveSha256 / "bin" / "game.exe";
  }

  // Launches over and over for the row's length; the number that started.
  // A race the start itself meets is refused (the link guard's message, or
  // changed files), never answered as a program or folder that could not be
  // used ("Game could not start").
  std::size_t launch_repeatedly() {
    std::size_t started = 0;
    std::map<std::string, int> refusals;
    for (auto end = std::chrono::steady_clock::now() + kRowLength;
         std::chrono::steady_clock::now() < end;) {
      auto launched = launch_game_task(engine(), "quest");
      if (launched)
        ++started;
      else
        ++refusals[launched.error()];
    }
    for (const auto& [message, count] : refusals) {
      std::cout << "  refused " << count << " times: " << message << "\n";
      EXPECT_FALSE(message.starts_with(GAME_START_FAILED_PREFIX)) << message;
    }
    // The last games leave their marker.
    std::this_thread::sleep_for(300ms);
    return started;
  }

  test_support::InstallFixture fixture_;
  test_support::TestPackage quest_;
  TempDir outside_;
};

TEST_P(RaceLaunchTest, TheGameNeverRunsInAWorkingFolderOutsideTheDataRoot) {
  // The data folder itself swapped as fast as can be; the game's folder above
  // it held in each state for a while, so that a launch can pass its checks
  // while the real folder is there and start while the link is.
  struct Row {
    const char* name;
    fs::path swapped;
    bool paced;
  };
  const std::vector<Row> rows = {{"data folder", data(), false}, {"game folder", game(), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir outside;
    write_file(outside / "keep.txt", "outside the data root");
    fs::create_directory(outside / "data");  // where a game started through the link would run
    const auto before = snapshot(outside.path());
    const std::size_t ran_inside = count_named(data(), "game-ran-");
    std::size_t started = 0;
    std::uint64_t swaps = 0;
    if (row.paced) {
      const fs::path link = row.swapped.string() + ".outside";
      fs::create_directory_symlink(outside.path(), link);
      PacedSwapRacer racer(row.swapped, link, 100us, 1000us);
      started = launch_repeatedly();
      racer.stop();
      swaps = racer.swaps();
      fs::remove(link);
    } else {
      test_support::LinkSwapRacer racer(row.swapped, outside.path());
      started = launch_repeatedly();
      racer.stop();
      swaps = racer.swaps();
    }
    const std::size_t escapes =
        count_named(outside.path(), "game-ran-") + count_named(outside / "data", "game-ran-");
    std::cout << row.name << ": " << started << " launches, " << swaps << " swaps, " << escapes
              << " games ran outside the data root\n";
    EXPECT_GT(swaps, 0u);
    EXPECT_GT(count_named(data(), "game-ran-"), ran_inside) << "no game ran in its data folder";
    EXPECT_EQ(escapes, 0u);
    EXPECT_EQ(snapshot(outside.path()), before);
    EXPECT_TRUE(test_support::folder_names(outside / "data").empty());
  }
}

TEST_P(RaceLaunchTest, AnUnsignedProgramSwappedInForTheGameNeverRuns) {
  TempDir markers;
  const fs::path unsigned_program = outside_ / "unsigned.sh";
  write_file(unsigned_program,
             "#!/bin/sh\n: > \"" + (markers / "unsigned-ran-").string() + "$$\"\n");
  ASSERT_EQ(::chmod(unsigned_program.c_str(), 0755), 0);
  std::size_t started = 0;
  std::uint64_t swaps = 0;
  {
    PacedSwapRacer racer(program(), unsigned_program, 200us, 200us);
    started = launch_repeatedly();
    racer.stop();
    swaps = racer.swaps();
  }
  const std::size_t escapes = count_named(markers.path(), "unsigned-ran-");
  std::cout << "executable: " << started << " launches, " << swaps << " swaps, " << escapes
            << " unsigned programs ran\n";
  EXPECT_GT(swaps, 0u);
  EXPECT_GT(count_named(data(), "game-ran-"), 0u) << "the signed game never ran";
  EXPECT_EQ(escapes, 0u);
  EXPECT_EQ(read_file(program()), game_program());
}

INSTANTIATE_TEST_SUITE_P(Resolution, RaceLaunchTest, ::testing::Bool(),
                         test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor::engine
