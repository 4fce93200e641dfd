#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_mark.h"
#include "platform/system_process_lister.h"
#include "support/helper_process.h"
#include "support/started_program.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HelperProcess;
using test_support::StartedProgram;
using test_support::TempDir;

const ProcessInfo* find_pid(const std::vector<ProcessInfo>& processes, std::uint32_t pid) {
  auto found = std::find_if(processes.begin(), processes.end(),
                            [&](const ProcessInfo& process) { return process.pid == pid; });
  return found == processes.end() ? nullptr : &*found;
}

TEST(ProcessLister, EverySnapshotSeesTheProcessesRunningAtThatMoment) {
  TempDir dir;
  const auto executable = dir / "bin" / "helper";
  auto lister = system_process_lister();

  HelperProcess helper(executable);
  auto running = lister->snapshot();
  ASSERT_TRUE(running) << running.error();
  const ProcessInfo* seen = find_pid(*running, static_cast<std::uint32_t>(helper.pid()));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->executable, executable);
  // The test program itself is listed with its own executable.
  const ProcessInfo* self = find_pid(*running, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->executable.empty());

  helper.stop();
  auto after = lister->snapshot();
  ASSERT_TRUE(after) << after.error();
  for (const ProcessInfo& process : *after)
    EXPECT_NE(process.executable, executable);
}

// What tells a game's processes from others: the game mark in the
// environment a process was started with (the first one, as its own getenv
// finds it), and for a marked process only, its arguments exactly as it was
// given them and the folder it works in.
TEST(ProcessLister, AMarkedProcessComesWithItsMarkArgumentsAndWorkingFolder) {
  TempDir dir;
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  const std::string mark(kGameMarkVariable);
  struct Row {
    const char* what;
    std::vector<std::string> environment;
    std::optional<std::string> game_mark;
  };
  const Row rows[] = {
      {"marked", {mark + "=quest"}, "quest"},
      {"marked twice", {mark + "=quest", mark + "=other"}, "quest"},
      {"marked with nothing", {mark + "="}, ""},
      {"not marked", {}, std::nullopt},
      {"a name that only begins like the mark", {mark + "S=quest", "X" + mark + "=quest"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartedProgram program({"/usr/bin/tail", "-f", "/dev/null"}, folder, row.environment);
    auto running = system_process_lister()->snapshot();
    ASSERT_TRUE(running) << running.error();
    const ProcessInfo* seen = find_pid(*running, static_cast<std::uint32_t>(program.pid()));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->executable, fs::canonical("/usr/bin/tail"));
    EXPECT_EQ(seen->game_mark, row.game_mark);
    if (row.game_mark) {
      EXPECT_EQ(seen->arguments, (std::vector<std::string>{"/usr/bin/tail", "-f", "/dev/null"}));
      EXPECT_EQ(seen->working_folder, folder);
    } else {  // never read
      EXPECT_EQ(seen->arguments, std::vector<std::string>{});
      EXPECT_EQ(seen->working_folder, fs::path());
    }
  }
}

// A process whose main thread has ended while another runs on: its own
// links and environment read as absent, so it is read through the live
// thread, with all it would show otherwise.
TEST(ProcessLister, AProcessWhoseMainThreadEndedIsReadThroughALiveThread) {
  TempDir dir;
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  const std::string program = VANTMOOR_TEST_GAME_THREAD;
  const std::vector<std::string> arguments = {program, "--level", "one"};
  StartedProgram game(arguments, folder, {std::string(kGameMarkVariable) + "=quest"});
  const std::string own = "/proc/" + std::to_string(game.pid()) + "/exe";
  std::error_code error;
  // Its main thread has ended once its own link no longer reads, while the
  // process still runs (its other thread waits for a "stop" file).
  bool ended = false;
  for (int tries = 0; tries < 12000 && !ended; ++tries) {
    ended = fs::exists(folder / "report.txt") && fs::read_symlink(own, error).empty();
    if (!ended)
      ::usleep(10 * 1000);
  }
  ASSERT_TRUE(ended) << "the main thread did not end";

  auto running = system_process_lister()->snapshot();
  ASSERT_TRUE(running) << running.error();
  const ProcessInfo* seen = find_pid(*running, static_cast<std::uint32_t>(game.pid()));
  ASSERT_NE(seen, nullptr) << "not listed";
  EXPECT_EQ(seen->executable, fs::canonical(program));
  EXPECT_EQ(seen->game_mark, "quest");
  EXPECT_EQ(seen->arguments, arguments);
  EXPECT_EQ(seen->working_folder, folder);
}

}  // namespace
}  // namespace vantmoor::platform
