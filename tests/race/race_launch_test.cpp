// A hostile program of the same user races the game launch: while the launch
// repeats, it swaps the game's data folder for a link to a folder outside
// the data root, or the game's program for an unsigned one. The game must
// never run outside the data root and the unsigned program must never run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "engine/launch_game.h"
#include "engine/verify_installed.h"
#include "platform/fs/race_free_open.h"
#include "support/install_fixture.h"
#include "support/race_harness.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::OutsideFolder;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The game is a native program that leaves a file named after its process
// in its working folder and ends at once, so that launches can follow each
// other without "The game is already running". (A script starts by its name
// after the check, so a swap of that name can change what runs.)
std::string game_program() {
  return read_file(VANTMOOR_TEST_GAME_ONCE);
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
    test_support::RaceRefusals refusals(
        {std::string(INSTALLED_FILES_DAMAGED_MESSAGE), std::string(GAME_ALREADY_RUNNING_MESSAGE)});
    auto launch = [&] {
      auto launched = launch_game_task(engine(), "quest");
      if (launched)
        ++started;
      refusals.add_if_failed(launched);
    };
    test_support::repeat_for_row(launch);
    // On a busy machine the racer's short pauses stretch and a whole row can
    // pass without one launch getting through; the row goes on until one has,
    // so that it always proves games do start while the folders are raced.
    const auto give_up = std::chrono::steady_clock::now() + 20 * test_support::RACE_ROW_LENGTH;
    while (started == 0 && std::chrono::steady_clock::now() < give_up)
      launch();
    std::cout << refusals.summary() << "\n";
    EXPECT_EQ(refusals.unexpected(), "");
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
    // "data" is where a game started through the link would run.
    OutsideFolder outside(
        test_support::FolderSnapshot{{"keep.txt", "outside the data root"}, {"data", "<folder>"}});
    const std::size_t ran_inside = count_named(data(), "game-ran-");
    std::size_t started = 0;
    std::uint64_t swaps = 0;
    {
      const test_support::SwapRacer::Pace pace = row.paced
                                                     ? test_support::SwapRacer::Pace{100us, 1000us}
                                                     : test_support::SwapRacer::Pace{};
      test_support::LinkSwapRacer racer(row.swapped, outside.path(), pace);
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
    EXPECT_TRUE(outside.unchanged());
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
    test_support::SwapRacer racer(program(), unsigned_program, {200us, 200us});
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
