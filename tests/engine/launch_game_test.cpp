#include "engine/launch_game.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/feed_check.h"
#include "engine/game_paths.h"
#include "engine/install_pipeline.h"
#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "platform/environment.h"
#include "platform/fault_point.h"
#include "platform/system_process_lister.h"
#include "storage/data_root_layout.h"
#include "support/helper_process.h"
#include "support/install_fixture.h"
#include "support/started_program.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::InstallFixture;
using test_support::read_file;
using test_support::write_file;

using Report = std::map<std::string, std::string>;

// What the stand-in game wrote about itself, once it has written it.
std::optional<Report> read_report(const fs::path& data) {
  std::ifstream in(data / "report.txt");
  if (!in)
    return std::nullopt;
  Report report;
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos)
      report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

// How long a wait for the game's side may last: far above its need, even on a
// busy machine; every wait ends as soon as what it waits for is there.
constexpr auto kEventLimit = 2min;

Report wait_for_report(const fs::path& data) {
  for (auto deadline = std::chrono::steady_clock::now() + kEventLimit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    if (auto report = read_report(data))
      return *report;
  ADD_FAILURE() << "the game wrote no report";
  return {};
}

// The state letter of /proc/<pid>/stat ('Z' for an uncollected child), or
// nothing when no such process exists any more.
std::optional<char> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (!in.is_open() || close == std::string::npos || close + 2 >= stat.size())
    return std::nullopt;
  return stat[close + 2];
}

template <typename Condition>
bool eventually(Condition condition) {
  for (auto deadline = std::chrono::steady_clock::now() + kEventLimit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    if (condition())
      return true;
  return condition();
}

// The stand-in game as a shell script: it writes the native one's report
// lines that a script can know (pid, name, working folder, the first line of
// "beside.txt" found through its name), then waits as the native one does.
constexpr const char* kScriptGame = R"sh(#!/bin/sh
IFS= read -r beside < "$(dirname "$0")/beside.txt"
printf 'pid=%s\nname=%s\ncwd=%s\nbeside=%s\n' "$$" "$0" "$(pwd -P)" "$beside" > report.tmp
mv report.tmp report.txt
i=0
while [ ! -e stop ] && [ -e report.txt ] && [ "$i" -lt 6000 ]; do
  sleep 0.02
  i=$((i + 1))
done
)sh";

// A game whose start script enters its own folder and hands over to
// python3, which finds the data folder it was started in as its argument.
constexpr const char* kPythonStart = R"sh(#!/bin/sh
cd "$(dirname "$0")" || exit 1
exec python3 -u game.py "$OLDPWD"
)sh";
constexpr const char* kPythonGame = R"py(import os, sys, time
data = sys.argv[1]
with open(os.path.join(data, "report.tmp"), "w") as out:
    out.write("pid=%d\ncwd=%s\n" % (os.getpid(), os.getcwd()))
os.rename(os.path.join(data, "report.tmp"), os.path.join(data, "report.txt"))
for _ in range(6000):
    if os.path.exists(os.path.join(data, "stop")) or not os.path.exists(os.path.join(data, "report.txt")):
        break
    time.sleep(0.02)
)py";

// A game that opens a page in a browser-like program (tail waiting for the
// page's address to appear as a file) working in the versions folder itself,
// outside every version folder, and ends. The program ends with the test.
std::string opener_game() {
  return "#!/bin/sh\n"
         "data=$(pwd -P)\n"
         "cd ../versions || exit 1\n"
         "tail -F --pid=" +
         std::to_string(::getpid()) +
         " https://example.com/news >/dev/null 2>&1 &\n"
         "echo \"$!\" > \"$data/browser.pid\"\n"
         "printf 'pid=%s\\n' \"$$\" > \"$data/report.tmp\"\n"
         "mv \"$data/report.tmp\" \"$data/report.txt\"\n";
}

// Games installed the real way: their packages built from the stand-in
// game's program (and its script forms), signed, served, checked and
// installed.
class LaunchGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string program = read_file(VANTMOOR_TEST_GAME);
    packages_["quest"] = fixture_.make_package("quest", "1.0",
                                               {{"bin/game.exe", program},
                                                {"bin/beside.txt", "beside quest\n"},
                                                {"readme.txt", "Read me"}});
    packages_["script"] = fixture_.make_package(
        "script", "1.0", {{"bin/start.exe", kScriptGame}, {"bin/beside.txt", "beside script\n"}});
    packages_["python"] = fixture_.make_package(
        "python", "1.0", {{"bin/start.exe", kPythonStart}, {"bin/game.py", kPythonGame}});
    packages_["opener"] = fixture_.make_package("opener", "1.0", {{"start.exe", opener_game()}});
    packages_["broken"] = fixture_.make_package("broken", "1.0", {{"game.exe", "not a program"}});
    std::vector<records::Release> releases;
    for (const auto& [id, package] : packages_) {
      fixture_.host(package);
      releases.push_back(package.release);
    }
    fixture_.publish("stable", 1, releases);
    auto checked = check_updates_task(engine());
    ASSERT_TRUE(checked) << checked.error();
    for (const auto& [id, package] : packages_) {
      auto installed = install_game_task(engine(), id);
      ASSERT_TRUE(installed) << installed.error();
    }
  }

  void TearDown() override {
    for (pid_t pid : started_)
      ::kill(pid, SIGKILL);
  }

  Engine& engine() { return fixture_.engine(); }
  fs::path game(const std::string& id) const { return fixture_.root() / "games" / id; }
  fs::path data(const std::string& id = "quest") const { return game(id) / "data"; }
  fs::path version(const std::string& id = "quest") const {
    return game(id) / "versions" / packages_.at(id).release.archiveSha256;
  }

  // Waits for the started game's report and remembers it for the clean-up.
  Report started_game(const std::string& id = "quest") {
    Report report = wait_for_report(data(id));
    if (report.contains("pid"))
      started_.push_back(static_cast<pid_t>(std::stol(report["pid"])));
    return report;
  }

  // Asks the game to end and waits until no process of it runs any more.
  void stop_game(const std::string& id = "quest") {
    write_file(data(id) / "stop", "");
    EXPECT_TRUE(eventually([&] { return !is_game_running(engine(), id).value(); }));
  }

  // The game's row of a state view.
  static std::string status_of(const records::StateView& view, const std::string& id) {
    for (const records::GameView& row : view.games)
      if (row.id == id)
        return row.status;
    return "(no row)";
  }

  InstallFixture fixture_;
  std::map<std::string, test_support::TestPackage> packages_;
  std::vector<pid_t> started_;
};

TEST_F(LaunchGameTest, StartsTheGameInItsDataFolderWithNothingOfTheLauncher) {
  fs::remove_all(data());  // created again by the launch
  // A descriptor without close-on-exec, as a library might leave one.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);

  auto launched = launch_game_task(engine(), "quest");
  ::close(stray);
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_EQ(launched->games.size(), packages_.size());
  EXPECT_EQ(status_of(*launched, "quest"), "running");

  Report report = started_game();
  EXPECT_EQ(report["cwd"], data().string());
  EXPECT_EQ(report["argc"], "1");
  EXPECT_EQ(report["stdin"], "/dev/null");
  EXPECT_EQ(report["stdout"], "/dev/null");
  EXPECT_EQ(report["stderr"], "/dev/null");
  EXPECT_EQ(report["fds"], "0,1,2");
  EXPECT_EQ(report["sid"], report["pid"]);  // a session of its own
  EXPECT_FALSE(fs::exists(data() / "nothing-else"));

  auto again = launch_game_task(engine(), "quest");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The game is already running");

  // The waiter collects the game when it ends.
  const pid_t pid = started_.back();
  stop_game();
  EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }));

  // An existing data folder is used as it is.
  write_file(data() / "save.dat", "progress");
  fs::remove(data() / "stop");
  fs::remove(data() / "report.txt");
  ASSERT_TRUE(launch_game_task(engine(), "quest"));
  started_game();
  EXPECT_EQ(read_file(data() / "save.dat"), "progress");
  stop_game();
}

// The descriptors a process holds, each with where it leads.
std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> descriptors;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    descriptors[std::stoi(entry.path().filename().string())] = error ? "?" : target.string();
  }
  return descriptors;
}

// What a started program sees, per kind of program: its path below the
// version folder as its name, a file beside it found through that name, the
// data folder as its working folder, a session of its own, and of
// descriptors only the null device on 0, 1 and 2 plus what its own
// interpreter opened (a shell reads its script through a descriptor of its
// own). A launcher descriptor left without close-on-exec is not passed on.
TEST_F(LaunchGameTest, EachKindOfProgramSeesItsOwnPathAndNothingOfTheLauncher) {
  struct Row {
    const char* kind;
    std::string id;
    fs::path program;  // below the version folder
    std::size_t interpreter_descriptors;
  };
  const std::vector<Row> rows = {
      {"native program", "quest", "bin/game.exe", 0},
      {"#! script", "script", "bin/start.exe", 1},
  };
  // The player's environment is passed on; what the launcher set for its own
  // web view is not.
  ASSERT_EQ(::setenv("VANTMOOR_TEST_PLAYERS_OWN", "kept", 1), 0);
  // A mark the launcher was itself started with gives way to the game's own.
  ASSERT_EQ(::setenv("VANTMOOR_GAME_ID", "elsewhere", 1), 0);
  platform::set_for_web_view_processes("VANTMOOR_TEST_WEB_VIEW_ONLY", "1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    auto launched = launch_game_task(engine(), row.id);
    ::close(stray);
    ASSERT_TRUE(launched) << launched.error();

    Report report = started_game(row.id);
    ASSERT_TRUE(report.contains("pid"));
    const pid_t pid = started_.back();
    const fs::path program = version(row.id) / row.program;
    EXPECT_EQ(report["name"], program.string());
    EXPECT_EQ(report["beside"], "beside " + row.id);
    EXPECT_EQ(report["cwd"], data(row.id).string());
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error), data(row.id));
    EXPECT_EQ(::getsid(pid), pid);  // a session of its own
    const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(environment.find("VANTMOOR_TEST_PLAYERS_OWN=kept"), std::string::npos);
    EXPECT_EQ(environment.find("VANTMOOR_TEST_WEB_VIEW_ONLY"), std::string::npos);
    // The mark that tells the game's processes, once.
    const std::string mark = std::string("VANTMOOR_GAME_ID=") + row.id + '\0';
    EXPECT_NE(environment.find(mark), std::string::npos);
    EXPECT_EQ(environment.find("VANTMOOR_GAME_ID="), environment.rfind("VANTMOOR_GAME_ID="));

    std::map<int, std::string> descriptors = open_descriptors(pid);
    for (int standard : {0, 1, 2}) {
      EXPECT_EQ(descriptors[standard], "/dev/null") << "descriptor " << standard;
      descriptors.erase(standard);
    }
    EXPECT_LE(descriptors.size(), row.interpreter_descriptors);
    for (const auto& [fd, target] : descriptors)
      EXPECT_EQ(target, program.string()) << "descriptor " << fd;

    write_file(data(row.id) / "stop", "");
    EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }));
  }
  ::unsetenv("VANTMOOR_GAME_ID");
}

// A game whose program a system interpreter runs (a "#!" script, which runs
// sleep as a child while it waits) is running while the interpreter runs it:
// for the engine that started it and for one opened after the start, which
// knows nothing of it.
TEST_F(LaunchGameTest, AScriptGameIsRunningAlsoForAnEngineOpenedAfterItsStart) {
  // Only the script game shows as running.
  auto expect_shown_running = [](const records::StateView& view) {
    for (const records::GameView& row : view.games)
      EXPECT_EQ(row.status, row.id == "script" ? "running" : "installed") << row.id;
  };
  auto launched = launch_game_task(engine(), "script");
  ASSERT_TRUE(launched) << launched.error();
  expect_shown_running(*launched);
  started_game("script");

  auto expect_refused_while_running = [&] {
    auto view = build_state_view(engine());
    ASSERT_TRUE(view) << view.error();
    expect_shown_running(*view);
    auto again = launch_game_task(engine(), "script");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The game is already running");
    auto update = install_game_task(engine(), "script");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "Close the game before installing or updating it");
  };
  {
    SCOPED_TRACE("the engine that started it");
    expect_refused_while_running();
  }
  ASSERT_TRUE(fixture_.reopen_engine());
  {
    SCOPED_TRACE("an engine opened after the start");
    expect_refused_while_running();
  }
  stop_game("script");
}

// Programs that only name a game's files or work in its folders, started
// as the player would start them (nothing of the launcher in them), while
// the game is installed: none is the game, so the state view shows it
// installed and Play starts it.
TEST_F(LaunchGameTest, ProgramsThatOnlyNameTheGamesFilesAreNotTheGame) {
  using test_support::HelperProcess;
  using test_support::StartedProgram;
  const fs::path v = version("quest");
  const fs::path versions = game("quest") / "versions";
  const fs::path elsewhere = fixture_.root();
  // A program that waits, shown with the name and arguments of another.
  auto waiting_as = [](std::vector<std::string> shown) {
    std::vector<std::string> arguments = {"/bin/sh", "-c", "sleep 600; :"};
    arguments.insert(arguments.end(), shown.begin(), shown.end());
    return arguments;
  };
  // Enters `folder` as the test process (the launcher) works in, back at the end.
  struct WorkingIn {
    explicit WorkingIn(const fs::path& folder) : before(fs::current_path()) {
      fs::current_path(folder);
    }
    ~WorkingIn() { fs::current_path(before); }
    fs::path before;
  };
  struct Row {
    const char* what;
    std::function<std::shared_ptr<void>()> start;
  };
  const std::vector<Row> rows = {
      {"tail -f on a game file",
       [&] {
         return std::make_shared<StartedProgram>(
             std::vector<std::string>{"/usr/bin/tail", "-f", (v / "readme.txt").string()},
             elsewhere);
       }},
      {"a pager given a game file",
       [&] {
         return std::make_shared<StartedProgram>(
             waiting_as({"less", (v / "bin" / "beside.txt").string()}), elsewhere);
       }},
      {"a file manager given the version folder",
       [&] {
         return std::make_shared<StartedProgram>(waiting_as({"nautilus", v.string()}), elsewhere);
       }},
      {"a terminal working in the version folder",
       [&] { return std::make_shared<StartedProgram>(waiting_as({}), v / "bin"); }},
      {"a program working in the versions folder given an address",
       [&] {
         return std::make_shared<StartedProgram>(
             waiting_as({"browser", "https://example.com/news"}), versions);
       }},
      {"a program working in the versions folder given an option holding /",
       [&] {
         return std::make_shared<StartedProgram>(waiting_as({"tool", "--log=logs/today"}),
                                                 versions);
       }},
      {"the launcher started from a terminal in the version folder",
       [&] { return std::make_shared<WorkingIn>(v); }},
      {"a program in a folder differing only in letter case",
       [&] {
         return std::make_shared<HelperProcess>(
             game("quest") / "Versions" / packages_.at("quest").release.archiveSha256 / "game");
       }},
      {"a program in a folder whose name holds a backslash",
       [&] { return std::make_shared<HelperProcess>(game("quest") / "versions\\x" / "game"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<void> program = row.start();
    auto running = is_game_running(engine(), "quest");
    ASSERT_TRUE(running) << running.error();
    if (*running) {
      ADD_FAILURE() << "taken for the game";
      continue;
    }
    auto view = build_state_view(engine());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(status_of(*view, "quest"), "installed");

    fs::remove(data() / "report.txt");
    fs::remove(data() / "stop");
    auto launched = launch_game_task(engine(), "quest");
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(status_of(*launched, "quest"), "running");
    started_game();
    stop_game();
  }
  fs::remove_all(game("quest") / "Versions");
  fs::remove_all(game("quest") / "versions\\x");
}

// A browser-like program the game opened carries the game's mark, but it
// runs from elsewhere (its own program, working in the versions folder
// itself, given an address): once the game ended, it is not the game and
// Play starts the game again.
TEST_F(LaunchGameTest, AProgramTheGameOpenedElsewhereIsNotTheGame) {
  auto launched = launch_game_task(engine(), "opener");
  ASSERT_TRUE(launched) << launched.error();
  const pid_t script = static_cast<pid_t>(std::stol(started_game("opener")["pid"]));
  ASSERT_TRUE(eventually([&] { return !process_state(script).has_value(); }));
  const pid_t browser = static_cast<pid_t>(std::stol(read_file(data("opener") / "browser.pid")));
  started_.push_back(browser);
  const std::string environment = read_file("/proc/" + std::to_string(browser) + "/environ");
  ASSERT_NE(environment.find("VANTMOOR_GAME_ID=opener"), std::string::npos);

  auto running = is_game_running(engine(), "opener");
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
  fs::remove(data("opener") / "report.txt");
  launched = launch_game_task(engine(), "opener");
  ASSERT_TRUE(launched) << launched.error();
  started_game("opener");
  started_.push_back(static_cast<pid_t>(std::stol(read_file(data("opener") / "browser.pid"))));
}

// The game's own processes: an interpreter running its "#!" program, the
// interpreter its start script handed over to after entering its folder,
// and a native program of its folders with its native child, the child
// alone too, started outside the launcher. Each is the game for this engine
// and for one opened after the start, which knows nothing of it.
TEST_F(LaunchGameTest, TheGamesOwnProcessesAreTheGameAlsoForAnEngineOpenedLater) {
  const fs::path runtime = game("quest") / "diagnostics" / "runtime";
  fs::create_directories(runtime);
  fs::copy_file("/bin/sh", runtime / "game");
  fs::copy_file("/bin/sleep", runtime / "helper");
  // A native program of the game's folders, started outside the launcher,
  // running a native child of its folders.
  const auto start_native_game = [&] {
    return std::make_shared<test_support::StartedProgram>(
        std::vector<std::string>{(runtime / "game").string(), "-c",
                                 (runtime / "helper").string() + " 600; :"},
        data("quest"));
  };
  struct Row {
    const char* what;
    std::string id;
    std::function<std::shared_ptr<void>()> start;  // starts the game, ended by stop_game
  };
  const std::vector<Row> rows = {
      {"a #! game", "script",
       [&]() -> std::shared_ptr<void> {
         EXPECT_TRUE(launch_game_task(engine(), "script"));
         started_game("script");
         return nullptr;
       }},
      {"a start script handing over to python3 after cd", "python",
       [&]() -> std::shared_ptr<void> {
         EXPECT_TRUE(launch_game_task(engine(), "python"));
         Report report = started_game("python");
         EXPECT_EQ(report["cwd"], (version("python") / "bin").string());
         return nullptr;
       }},
      {"a native game with a native child", "quest", start_native_game},
      {"the native child of a native game that ended", "quest",
       [&] {
         auto program = start_native_game();
         // The child runs once a process of its program shows.
         EXPECT_TRUE(eventually([&] {
           auto listed = platform::system_process_lister()->snapshot();
           return listed && std::any_of(listed->begin(), listed->end(), [&](const auto& process) {
                    return process.executable == runtime / "helper";
                  });
         }));
         program->end_program_only();
         return program;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(data(row.id) / "report.txt");
    fs::remove(data(row.id) / "stop");
    std::shared_ptr<void> program = row.start();
    for (int engine_opened_later : {0, 1}) {
      SCOPED_TRACE(engine_opened_later ? "an engine opened after the start" : "the same engine");
      if (engine_opened_later) {
        ASSERT_TRUE(fixture_.reopen_engine());
      }
      auto running = is_game_running(engine(), row.id);
      ASSERT_TRUE(running) << running.error();
      EXPECT_TRUE(*running);
      auto view = build_state_view(engine());
      ASSERT_TRUE(view) << view.error();
      EXPECT_EQ(status_of(*view, row.id), "running");
      auto again = launch_game_task(engine(), row.id);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), "The game is already running");
    }
    if (program)
      program.reset();  // its group killed: ends a moment later
    else
      write_file(data(row.id) / "stop", "");
    EXPECT_TRUE(eventually([&] { return !is_game_running(engine(), row.id).value(); }));
  }
  fs::remove_all(game("quest") / "diagnostics");
}

// A python game that writes its pid into its data folder (its argument, or
// where it works) and waits as the native one does; no "/" in its text, so
// that it can stand as an argument too.
constexpr const char* kPythonDataGame = R"py(import os, sys, time
data = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
def at(name):
    return os.path.join(data, name)
with open(at("report.tmp"), "w") as out:
    out.write("pid=%d\n" % os.getpid())
os.rename(at("report.tmp"), at("report.txt"))
for _ in range(6000):
    if os.path.exists(at("stop")) or not os.path.exists(at("report.txt")):
        break
    time.sleep(0.02)
)py";

// A start script that hands over to python3 with `options` before the game's
// script, working in the data folder as started.
std::string python_start(const std::string& options) {
  return "#!/bin/sh\nexec /usr/bin/python3 " + options + " \"$(dirname \"$0\")/game.py\"\n";
}

// The game's processes as their interpreters, wrappers and threads show
// them: each row's game is installed for real and started by Play, and once
// it runs as the row says, a second Play is refused and starts nothing. The
// shim stands for a version manager's: it keeps the interpreter and the
// game's script as its arguments while it works before handing over.
TEST_F(LaunchGameTest, ASecondPlayIsRefusedWhateverRunsTheGame) {
  const fs::path shim = fixture_.root() / "shim.sh";
  write_file(shim,
             "#!/bin/sh\n"
             "printf 'pid=%s\\n' \"$$\" > report.tmp && mv report.tmp report.txt\n"
             "while [ -e report.txt ] && [ ! -e go ]; do sleep 0.02; done\n"
             "exec \"$@\"\n");
  // What the process named in the report runs now: none once its main
  // thread has ended (or the process has), for the threaded game.
  auto executable_of = [](pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  };
  auto runs = [&](pid_t pid, const std::string& program) { return executable_of(pid) == program; };
  auto main_thread_ended = [&](pid_t pid) {
    return executable_of(pid).empty() && process_state(pid).has_value();
  };
  const std::string python = fs::canonical("/usr/bin/python3").string();
  const auto runs_python = [&](pid_t pid) { return runs(pid, python); };
  const std::string sh = fs::canonical("/bin/sh").string();
  struct Row {
    const char* what;
    std::string id;
    test_support::PackageFiles files;
    std::function<bool(pid_t)> runs_as_meant;
  };
  const std::vector<Row> rows = {
      {"python3 -u, the script after an option",
       "pyu",
       {{"start.exe", python_start("-u")}, {"game.py", kPythonDataGame}},
       runs_python},
      {"python3 -X utf8, an option with its value first",
       "pyx",
       {{"start.exe", python_start("-X utf8")}, {"game.py", kPythonDataGame}},
       runs_python},
      {"python3 -W ignore",
       "pyw",
       {{"start.exe", python_start("-W ignore")}, {"game.py", kPythonDataGame}},
       runs_python},
      {"a #!/usr/bin/env -S python3 -W ignore game",
       "pyenv",
       {{"start.exe",
         std::string("#!/usr/bin/env -S /usr/bin/python3 -W ignore\n") + kPythonDataGame}},
       runs_python},
      {"a wrapper before the interpreter",
       "shim",
       {{"start.exe", "#!/bin/sh\nexec /bin/sh '" + shim.string() +
                          "' /usr/bin/python3 -u \"$(dirname \"$0\")/game.py\"\n"},
        {"game.py", kPythonDataGame}},
       [&](pid_t pid) { return runs(pid, sh); }},
      {"a native game whose main thread ended",
       "threaded",
       {{"bin/game.exe", read_file(VANTMOOR_TEST_GAME_THREAD)}},
       main_thread_ended},
      {"a program working in the runtime folder itself",
       "runtime",
       {{"start.exe", std::string("#!/bin/sh\n"
                                  "mkdir -p ../diagnostics/runtime && cd ../diagnostics/runtime "
                                  "|| exit 1\n"
                                  "exec /usr/bin/python3 -c '") +
                          kPythonDataGame + "' \"$OLDPWD\"\n"}},
       runs_python},
  };
  std::vector<records::Release> releases;
  for (const auto& [id, package] : packages_)
    releases.push_back(package.release);
  for (const Row& row : rows) {
    packages_[row.id] = fixture_.make_package(row.id, "1.0", row.files);
    fixture_.host(packages_[row.id]);
    releases.push_back(packages_[row.id].release);
  }
  fixture_.publish("stable", 2, releases);
  ASSERT_TRUE(check_updates_task(engine()));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto installed = install_game_task(engine(), row.id);
    ASSERT_TRUE(installed) << installed.error();
    auto launched = launch_game_task(engine(), row.id);
    ASSERT_TRUE(launched) << launched.error();
    const pid_t pid = static_cast<pid_t>(std::stol(started_game(row.id)["pid"]));
    ASSERT_TRUE(eventually([&] { return row.runs_as_meant(pid); }));

    auto again = launch_game_task(engine(), row.id);
    if (again) {
      ADD_FAILURE() << "a second copy started";
      // Ended too, once its report names it.
      std::string second;
      if (eventually([&] {
            second = read_report(data(row.id)).value_or(Report{})["pid"];
            return !second.empty() && second != std::to_string(pid);
          })) {
        started_.push_back(static_cast<pid_t>(std::stol(second)));
        ::kill(started_.back(), SIGKILL);
      }
    } else {
      EXPECT_EQ(again.error(), "The game is already running");
    }
    auto view = build_state_view(engine());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(status_of(*view, row.id), "running");

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !is_game_running(engine(), row.id).value(); }));
    // Ended and collected: its id may soon be another program's, which the
    // clean-up must not kill.
    EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }));
    std::erase(started_, pid);
  }
}

TEST_F(LaunchGameTest, TheGameOutlivesTheProcessThatLaunchedIt) {
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    // The launching process ends right after the start, waiter thread and all.
    ::_exit(launch_game_task(engine(), "quest") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Report report = started_game();
  ASSERT_TRUE(report.contains("pid"));
  const pid_t pid = started_.back();
  std::this_thread::sleep_for(100ms);
  const std::optional<char> state = process_state(pid);
  ASSERT_TRUE(state.has_value());
  EXPECT_NE(*state, 'Z');
  EXPECT_NE(::getsid(pid), ::getsid(0));
  EXPECT_EQ(launch_game_task(engine(), "quest").error(), "The game is already running");
  stop_game();
}

TEST_F(LaunchGameTest, EachRefusalGivesItsMessageAndStartsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string id;
    std::string message;
  };
  const records::Release quest = packages_.at("quest").release;
  const std::vector<Case> cases = {
      {"hidden identifier, even with a record",
       [&] { engine().state().lock()->installed[".quest"].current = quest; }, ".quest",
       "Invalid game ID"},
      {"no installed record", [] {}, "elsewhere", "Install the game first"},
      {"only a previous release",
       [&] {
         auto state = engine().state().lock();
         state->installed["quest"].previous = std::move(state->installed["quest"].current);
         state->installed["quest"].current.reset();
       },
       "quest", "Install the game first"},
      {"extra file in the version folder", [&] { write_file(version() / "extra.dll", "x"); },
       "quest", "Installed directory contains unapproved additional files"},
      {"changed file", [&] { write_file(version() / "readme.txt", "Read me!"); }, "quest",
       "Installed files changed or are damaged; reinstall the approved package"},
      {"approval record deleted",
       [&] { fs::remove(approval_record_path(engine(), quest).value()); }, "quest",
       "Installed release has no signed approval record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::PersistentState before = *engine().state().lock();
    const fs::path approval = approval_record_path(engine(), quest).value();
    const std::string approval_bytes = read_file(approval);
    fs::remove_all(data());
    c.arrange();
    auto refused = launch_game_task(engine(), c.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_FALSE(fs::exists(data()));  // refused before the data folder is made
    EXPECT_FALSE(is_game_running(engine(), "quest").value());
    // Put things back for the next case.
    *engine().state().lock() = before;
    write_file(approval, approval_bytes);
    fs::remove(version() / "extra.dll");
    write_file(version() / "readme.txt", "Read me");
  }
  EXPECT_EQ(engine().ui().lock()->last_error, std::nullopt);
}

TEST_F(LaunchGameTest, AProgramTheSystemCannotRunGivesTheSystemsMessage) {
  auto refused = launch_game_task(engine(), "broken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Game could not start: Exec format error (os error 8)");
  EXPECT_TRUE(fs::is_directory(game("broken") / "data"));  // the data folder stays
}

TEST_F(LaunchGameTest, AnotherOperationRefusesTheLaunch) {
  auto guard = begin_operation(engine());
  ASSERT_TRUE(guard);
  EXPECT_EQ(launch_game_task(engine(), "quest").error(),
            "Another launcher operation is in progress");
}

#ifdef VANTMOOR_TESTING
TEST_F(LaunchGameTest, WithoutAWaiterThreadTheLaunchSucceedsAndTheGameIsCollectedLater) {
  platform::arm_fault_point("launch.start_waiter", platform::FaultAction::kFail);
  auto launched = launch_game_task(engine(), "quest");
  platform::disarm_fault_points();
  ASSERT_TRUE(launched) << launched.error();
  started_game();
  const pid_t pid = started_.back();

  stop_game();
  EXPECT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));  // nobody collected it
  platform::collect_finished_children();
  EXPECT_EQ(process_state(pid), std::nullopt);
}
#endif

}  // namespace
}  // namespace vantmoor::engine
