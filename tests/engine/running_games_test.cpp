/*
 * Checks when a game counts as running, by asking is_running_from_game_folder and is_game_running
 * about lists of processes. The table tests feed made-up processes through ListedProcesses, so
 * each row is plain data: an executable path, or arguments and a working folder combined with a
 * mark and a pid. A lister that fails covers the error path. The last two tests start helper
 * processes below a temporary folder, to show that the system's lister and the engine's own lead
 * to the same kind of answer.
 */
#include "engine/running_games.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <span>

#include "platform/system_process_lister.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::HelperProcess;
using test_support::TempDir;

// Sixty-four letters, as long as a SHA-256 in hex, so the paths built from it look like those of a
// version folder named by a digest.
const std::string kSha(64, 'a');

// The running processes as a test states them.
class ListedProcesses final : public platform::ProcessLister {
 public:
  // Takes whole records, for tests that set the mark, the arguments and the working folder
  // themselves.
  explicit ListedProcesses(std::vector<platform::ProcessInfo> processes)
      : processes_(std::move(processes)) {}
  // Fills in only the pid and the executable. The mark stays absent, so a row built this way can
  // count by its executable alone.
  explicit ListedProcesses(const std::vector<std::string>& executables) {
    for (const std::string& executable : executables)
      processes_.push_back({.pid = 1, .executable = executable});
  }
  // Hands out a copy on each call and cannot fail; the failing case has its own lister further
  // down.
  Result<std::vector<platform::ProcessInfo>> snapshot() const override { return processes_; }

 private:
  std::vector<platform::ProcessInfo> processes_;
};

// Whether a lone process running `executable` (marked for no game) makes the
// game running.
struct ExecutableCase {
  std::string executable;
  bool running;
};

// Asks about one process at a time, so a row's answer cannot come from another row's process.
void expect_running_by_executable(const fs::path& game, std::span<const ExecutableCase> cases) {
  for (const ExecutableCase& c : cases) {
    auto running = is_running_from_game_folder(ListedProcesses({c.executable}), game);
    // A fatal failure leaves only this helper: the remaining rows are skipped, but the calling
    // test goes on. The check is needed before the result is read below.
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(*running, c.running) << c.executable;
  }
}

TEST(RunningFromGameFolder, CountsOnlyTheVersionsAndRuntimeFolders) {
  const fs::path game = "/root/games/g";
  // A path counts when it lies below "versions" or "diagnostics/runtime", compared by whole folder
  // names. So "versionsX" and "g2" do not match although they begin alike, "versions" itself is
  // not below itself, and a staging folder counts because it is one more folder in "versions".
  const ExecutableCase cases[] = {
      {"/root/games/g/versions/" + kSha + "/game.exe", true},
      {"/root/games/g/versions/.stage-" + kSha + "/bin/game.exe", true},
      {"/root/games/g/diagnostics/runtime/tool", true},
      {"/root/games/g/versionsX/game.exe", false},
      {"/root/games/g/versions", false},
      {"/root/games/g/data/game.exe", false},
      {"/root/games/g/diagnostics/tool", false},
      {"/root/games/g2/versions/x/game.exe", false},
  };
  expect_running_by_executable(game, cases);
}

// A path is the bytes it holds: another letter case, a "\" inside a name or
// a leading "\\?\" makes another folder, and no byte is replaced.
TEST(RunningFromGameFolder, ComparesPathsByteForByte) {
  const fs::path game = "/root/games/g";
  // The first two rows show that the rule ends at the folder: whatever follows "versions/" may
  // have capitals or bytes that are not valid UTF-8, and the process still counts. The rows
  // expected false each alter a byte in the folder part or put something before it.
  const ExecutableCase cases[] = {
      {"/root/games/g/versions/x/Game.EXE", true},
      {"/root/games/g/versions/x/\xFF\xFE", true},
      {"/root/games/g/Versions/x/game", false},
      {"/ROOT/games/g/versions/x/game", false},
      {"/root/games/G/versions/x/game", false},
      {"/root/games/g/versions\\x/game", false},
      {"/root/games/g\\versions/x/game", false},
      {"/root/games/g/diagnostics\\runtime/tool", false},
      {R"(\\?\)"
       "/root/games/g/versions/x/game",
       false},
  };
  expect_running_by_executable(game, cases);
}

// A process the launcher started for the game (or that descends from one)
// carries the game's mark and belongs to the game by any argument after its
// name that names a path there (a relative one read from its working
// folder), wherever it stands among the options, or by its working folder
// inside the game's folders or in the runtime folder itself. The data
// folder, where every game starts, and the versions folder itself do not
// count. Without
// the game's own mark (none, another game's, or the asking launcher itself)
// neither counts: only the executable does.
TEST(RunningFromGameFolder, AMarkedProcessCountsByItsScriptOrWorkingFolder) {
  const std::string game = "/root/games/g";
  const std::string version = game + "/versions/" + kSha;
  // The expected answer holds only under a mark that counts; under the other marks the same row
  // must give false.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string working_folder;
    bool running_when_marked;
  };
  const Case cases[] = {
      {"the script the system hands to its interpreter",
       {"/bin/sh", version + "/bin/start.sh"},
       game + "/data",
       true},
      {"the script after the interpreter's options",
       {"python3", "-u", "-B", version + "/main.py", "--level", "/tmp/x"},
       game + "/data",
       true},
      {"the script after the end of the options",
       {"perl", "-w", "--", version + "/main.pl"},
       game + "/data",
       true},
      {"a relative script read from the versions folder",
       {"python3", kSha + "/main.py"},
       game + "/versions",
       true},
      {"a relative script read from the data folder through ..",
       {"sh", "../versions/" + kSha + "/start.sh"},
       game + "/data",
       true},
      {"a script in the runtime folder", {"sh", game + "/diagnostics/runtime/tool.sh"}, "/", true},
      {"working in a version folder", {"python3", "main.py"}, version + "/bin", true},
      {"working in a staging folder", {"sh"}, game + "/versions/.stage-" + kSha, true},
      {"working in the data folder", {"bash"}, game + "/data", false},
      {"working in the versions folder itself", {"bash"}, game + "/versions", false},
      {"an address read in the versions folder itself",
       {"browser", "https://example.com/news"},
       game + "/versions",
       false},
      {"a file address of a game file",
       {"browser", "file://" + version + "/manual.html"},
       "/",
       false},
      {"an option holding a path into a version folder",
       {"tool", "--config=" + version + "/x.cfg"},
       "/",
       false},
      {"a game file named after the first argument",
       {"cat", "/etc/hostname", version + "/readme.txt"},
       "/",
       true},
      {"the script after an option with its value",
       {"python3", "-X", "utf8", version + "/game.py"},
       game + "/data",
       true},
      {"the script after options with values, one naming a path elsewhere",
       {"java", "-cp", "/usr/share/java/x.jar", "-W", "ignore", version + "/Game.class"},
       game + "/data",
       true},
      {"a wrapper before the interpreter",
       {"bash", "/opt/shims/python3", "python3", "-u", version + "/game.py"},
       game + "/data",
       true},
      {"working in the runtime folder itself",
       {"vi", "-R", "notes.txt"},
       game + "/diagnostics/runtime",
       true},
      {"the runtime folder itself named", {"ls", game + "/diagnostics/runtime"}, "/", true},
      {"the versions folder itself named", {"ls", game + "/versions"}, "/", false},
      {"an option holding / read in the versions folder itself",
       {"tool", "--log=logs/today"},
       game + "/versions",
       false},
      {"working in the diagnostics folder",
       {"sh", "runtime-notes.txt"},
       game + "/diagnostics",
       false},
      {"a script in a sibling of the versions folder",
       {"sh", "versionsX/" + kSha + "/start.sh"},
       game,
       false},
      {"an absolute script in a sibling", {"sh", game + "/versionsX/start.sh"}, "/", false},
      {"a script that leaves the versions folder through ..",
       {"sh", game + "/versions/../data/start.sh"},
       "/",
       false},
      {"a relative script with no known working folder", {"sh", "versions/x/start.sh"}, "", false},
      {"a script in a folder differing in case",
       {"sh", game + "/Versions/" + kSha + "/start.sh"},
       "/",
       false},
      {"another game's script", {"sh", "/root/games/g2/versions/x/start.sh"}, "/", false},
  };
  // One way a process can be marked, and whether that lets its arguments and working folder count.
  struct Mark {
    const char* what;
    std::optional<std::string> mark;
    std::uint32_t pid;
    bool counts;
  };
  // The lister is made up, so self + 1 need not exist; it only has to differ from the pid of the
  // process that asks.
  const std::uint32_t self = ::getpid();
  // The mark must equal the game's ID as a whole: "g-demo" begins with "g" and still belongs to
  // another game. The last row has the right mark but the asker's own pid.
  const Mark marks[] = {
      {"marked for the game", "g", self + 1, true},
      {"not marked", std::nullopt, self + 1, false},
      {"marked for another game", "g2", self + 1, false},
      {"marked for a game whose name begins alike", "g-demo", self + 1, false},
      {"marked for the game, but the asking process", "g", self, false},
  };
  // Each mark is tried with each case, so a row that counts for "g" is also shown not to count
  // under the other marks.
  for (const Mark& mark : marks) {
    SCOPED_TRACE(mark.what);
    for (const Case& c : cases) {
      // The executable lies outside the game, so a true answer can come only from the arguments or
      // the working folder.
      const platform::ProcessInfo process = {.pid = mark.pid,
                                             .executable = "/usr/bin/dash",
                                             .game_mark = mark.mark,
                                             .arguments = c.arguments,
                                             .working_folder = c.working_folder};
      auto running = is_running_from_game_folder(ListedProcesses({process}), game);
      ASSERT_TRUE(running) << running.error();
      EXPECT_EQ(*running, c.running_when_marked && mark.counts) << c.name;
    }
  }
}

TEST(RunningFromGameFolder, AFailedSnapshotIsReportedNotTakenAsNotRunning) {
  // The override is private here, but the call goes through the ProcessLister interface, where
  // access is checked against the base class.
  class Broken final : public platform::ProcessLister {
    Result<std::vector<platform::ProcessInfo>> snapshot() const override {
      return Failure{"Permission denied (os error 13)"};
    }
  };
  auto running = is_running_from_game_folder(Broken(), "/root/games/g");
  ASSERT_FALSE(running);
  // The lister's message is kept whole behind a prefix that tells which step failed.
  EXPECT_EQ(running.error(), "Cannot list running processes: Permission denied (os error 13)");
}

TEST(RunningFromGameFolder, SeesARealProcessStartedFromAVersionFolder) {
  TempDir root;
  const fs::path game = root / "games" / "g";
  auto lister = platform::system_process_lister();

  // Runs until the test ends. Its executable is inside the game's folder but below "data", so it
  // must not count in any of the three answers.
  HelperProcess outside(game / "data" / "sleep");
  auto running = is_running_from_game_folder(*lister, game);
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);

  {
    // The block limits this helper's life: leaving it destroys the helper before the last question
    // is asked.
    HelperProcess inside(game / "versions" / kSha / "sleep");
    running = is_running_from_game_folder(*lister, game);
    ASSERT_TRUE(running) << running.error();
    EXPECT_TRUE(*running);
  }
  // A fresh snapshot each call: the stopped process no longer counts.
  running = is_running_from_game_folder(*lister, game);
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
}

TEST(IsGameRunning, AsksTheEnginesListerAboutTheGamesFolder) {
  test_support::TestDataRoot data;
  const fs::path game = data.root() / "games" / "g";
  // Starts below the runtime folder, the other place besides "versions" whose executables count.
  HelperProcess helper(game / "diagnostics" / "runtime" / "sleep");
  auto running = is_game_running(*data.engine, "g");
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(*running);
  // The helper is still running, so this shows that the answer depends on the ID asked about and
  // not on any game running.
  running = is_game_running(*data.engine, "other");
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);

  // An ID beginning with a dot is an error and not a plain "not running", so a caller can tell a
  // bad question from a quiet game.
  auto invalid = is_game_running(*data.engine, ".g");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid game ID");
}

}  // namespace
}  // namespace vantmoor::engine
