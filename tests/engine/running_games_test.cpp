#include "engine/running_games.h"

#include <gtest/gtest.h>

#include "platform/system_process_lister.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::HelperProcess;
using test_support::TempDir;

const std::string kSha(64, 'a');

TEST(NormalizeProcessPath, GivesOneComparisonForm) {
  struct Case {
    std::string path;
    std::string normalized;
  };
  const Case cases[] = {
      {"/Data/Games/G/Versions/App.EXE", R"(\data\games\g\versions\app.exe)"},
      {R"(\\?\C:\Data\)", R"(c:\data)"},
      {R"(\\?\\\?\C:\x)", R"(c:\x)"},  // a repeated prefix goes repeatedly
      {"/a/b///", R"(\a\b)"},
      {"\xC3\x84/\xC3\xA4", "\xC3\x84\\\xC3\xA4"},         // non-ASCII letters keep their case
      {"/x/\xFF\xFEy", "\\x\\\xEF\xBF\xBD\xEF\xBF\xBDy"},  // invalid bytes become U+FFFD
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_process_path(c.path), c.normalized) << c.path;
}

// The running processes as a test states them.
class ListedProcesses final : public platform::ProcessLister {
 public:
  explicit ListedProcesses(std::vector<platform::ProcessInfo> processes)
      : processes_(std::move(processes)) {}
  explicit ListedProcesses(const std::vector<std::string>& executables) {
    for (const std::string& executable : executables)
      processes_.push_back({.pid = 1, .executable = executable});
  }
  Result<std::vector<platform::ProcessInfo>> snapshot() const override { return processes_; }

 private:
  std::vector<platform::ProcessInfo> processes_;
};

TEST(RunningFromGameFolder, CountsOnlyTheVersionsAndRuntimeFolders) {
  const fs::path game = "/root/games/g";
  struct Case {
    std::string executable;
    bool running;
  };
  const Case cases[] = {
      {"/root/games/g/versions/" + kSha + "/game.exe", true},
      {"/root/games/g/versions/.stage-" + kSha + "/bin/game.exe", true},
      {"/root/games/g/diagnostics/runtime/tool", true},
      {R"(\\?\)"
       "/ROOT/Games/G/VERSIONS/x/game.exe",
       true},
      {"/root/games/g/versionsX/game.exe", false},
      {"/root/games/g/versions", false},
      {"/root/games/g/data/game.exe", false},
      {"/root/games/g/diagnostics/tool", false},
      {"/root/games/g2/versions/x/game.exe", false},
  };
  for (const Case& c : cases) {
    auto running = is_running_from_game_folder(ListedProcesses({c.executable}), game);
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(*running, c.running) << c.executable;
  }
}

// A process whose program is a system interpreter belongs to the game by an
// argument naming a path inside its folders (a relative one read from the
// process's working folder) or by its working folder inside them. The data
// folder, where every game starts and a player's terminal may be too, does
// not count.
TEST(RunningFromGameFolder, AnInterpretersProcessCountsByItsArgumentsOrWorkingFolder) {
  const std::string game = "/root/games/g";
  const std::string version = game + "/versions/" + kSha;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string working_folder;
    bool running;
  };
  const Case cases[] = {
      {"the script the system hands to its interpreter",
       {"/bin/sh", version + "/bin/start.sh"},
       game + "/data",
       true},
      {"a relative argument read from the versions folder",
       {"python3", kSha + "/main.py"},
       game + "/versions",
       true},
      {"a relative argument read from the data folder through ..",
       {"java", "-jar", "../versions/" + kSha + "/game.jar"},
       game + "/data",
       true},
      {"a script in the runtime folder", {"sh", game + "/diagnostics/runtime/tool.sh"}, "/", true},
      {"working in a version folder", {"python3", "main.py"}, version + "/bin", true},
      {"working in a staging folder", {"sh"}, game + "/versions/.stage-" + kSha, true},
      {"working in the data folder", {"bash"}, game + "/data", false},
      {"working in the versions folder itself", {"bash"}, game + "/versions", false},
      {"bare words read in the runtime folder itself",
       {"vi", "-R", "notes.txt"},
       game + "/diagnostics/runtime",
       false},
      {"an argument in a sibling of the versions folder",
       {"sh", "versionsX/" + kSha + "/start.sh"},
       game,
       false},
      {"an absolute argument in a sibling", {"sh", game + "/versionsX/start.sh"}, "/", false},
      {"an argument that leaves the versions folder through ..",
       {"cat", game + "/versions/../data/save.dat"},
       "/",
       false},
      {"a relative argument with no known working folder",
       {"sh", "versions/x/start.sh"},
       "",
       false},
      {"another game's script", {"sh", "/root/games/g2/versions/x/start.sh"}, "/", false},
  };
  for (const Case& c : cases) {
    const platform::ProcessInfo process = {.pid = 2,
                                           .executable = "/usr/bin/dash",
                                           .arguments = c.arguments,
                                           .working_folder = c.working_folder};
    auto running = is_running_from_game_folder(ListedProcesses({process}), game);
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(*running, c.running) << c.name;
  }
}

TEST(RunningFromGameFolder, AFailedSnapshotIsReportedNotTakenAsNotRunning) {
  class Broken final : public platform::ProcessLister {
    Result<std::vector<platform::ProcessInfo>> snapshot() const override {
      return Failure{"Permission denied (os error 13)"};
    }
  };
  auto running = is_running_from_game_folder(Broken(), "/root/games/g");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "Cannot list running processes: Permission denied (os error 13)");
}

TEST(RunningFromGameFolder, SeesARealProcessStartedFromAVersionFolder) {
  TempDir root;
  const fs::path game = root / "games" / "g";
  auto lister = platform::system_process_lister();

  HelperProcess outside(game / "data" / "sleep");
  auto running = is_running_from_game_folder(*lister, game);
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);

  {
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
  HelperProcess helper(game / "diagnostics" / "runtime" / "sleep");
  auto running = is_game_running(*data.engine, "g");
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(*running);
  running = is_game_running(*data.engine, "other");
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);

  auto invalid = is_game_running(*data.engine, ".g");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid game ID");
}

}  // namespace
}  // namespace vantmoor::engine
