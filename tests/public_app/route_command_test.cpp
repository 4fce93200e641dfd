// The command router over a real engine in a temporary data root: argument
// extraction and its rejection texts, unknown names, the shell's commands,
// the reply forms, and a job that fails abnormally.
#include "public_app/route_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/allowed_shell_commands.h"
#include "config/shell_command_authority.h"
#include "platform/worker_pool.h"
#include "public_app/run_engine_job.h"
#include "public_app/shell_commands.h"
#include "public_app/state_view_response.h"
#include "support/test_engine.h"

namespace vantmoor::app {
namespace {

using platform::CommandOutcome;

// How long a command's answer may take: far above its need, even on a busy
// machine; the wait ends as soon as the answer is there.
constexpr auto kAnswerLimit = std::chrono::minutes(2);

// Every test gets its own data root and engine. state_ and root_ point at the same engine, so a
// test can send a command through the router and then look at the engine directly through
// root_.engine to see what the command did or left alone.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    state_.engine = root_.engine;
    auto authority = config::build_shell_command_authority();
    EXPECT_TRUE(authority);
    state_.authority = std::make_shared<const config::CommandAuthority>(std::move(*authority));
  }

  // Sends one request as the page would and waits for its one answer.
  CommandOutcome send(const std::string& command, const std::string& args_json,
                      bool from_own_page = true) {
    // The reply callback shares ownership of the promise and the counter with this function. A
    // second answer that came after send had returned would still find both alive.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto replies = std::make_shared<int>(0);
    std::future<CommandOutcome> future = answer->get_future();
    handle_page_request(state_, platform::PageRequest{command, args_json,
                                                      [answer, replies](CommandOutcome outcome) {
                                                        // Only the first answer is stored. A second
                                                        // set_value on the same promise would throw
                                                        // std::future_error inside the router's call, so
                                                        // later answers are counted and dropped.
                                                        if (++*replies == 1)
                                                          answer->set_value(std::move(outcome));
                                                      },
                                                      from_own_page});
    EXPECT_EQ(future.wait_for(kAnswerLimit), std::future_status::ready) << command;
    return future.get();
  }

  // Returns the refusal as raw JSON text, with its outer quotes still on, which is why callers
  // compare it with quoted(...). A command that resolves is marked as a failure here, and its JSON
  // is still returned, so the caller's comparison shows it as well.
  std::string rejection(const std::string& command, const std::string& args_json,
                        bool from_own_page = true) {
    CommandOutcome outcome = send(command, args_json, from_own_page);
    EXPECT_FALSE(outcome.resolved) << command << " " << args_json << " -> " << outcome.json;
    return outcome.json;
  }

  // Members are destroyed in reverse order, so state_ gives up its engine reference before root_
  // goes away. Keep root_ first.
  test_support::TestDataRoot root_;
  LauncherState state_;
};

// Adds the outer quotes and escapes nothing. It equals the JSON form only for texts without
// quotes, backslashes or control characters; the backticks in the router's messages need no
// escape.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

TEST_F(RouterTest, ArgumentRejectionsNameTheKeyTheCommandAndTheReason) {
  // The whole message is compared, so the order of these names counts. It is the order in which
  // the settings object is written in the reply, as the StateViewResponse test below spells out.
  const std::string settings_keys =
      "one of `releaseEndpoint`, `channel`, `autoUpdate`, `autoUpdateLauncher`, `serverHost`, "
      "`serverName`, `serverPort`, `networkMode`, `discPath`, `launcherUpdateEndpoint`, "
      "`playerName`";
  struct Case {
    std::string command;
    std::string args;
    std::string expected;
  };
  // Arguments that are not an object count as an object without the key: `["demo"]` and `"demo"`
  // get the same "missing required key" text as `{}`. A wrong integer or boolean is quoted with
  // its value, while null, a map or a sequence is named by kind only. Arguments are read in order:
  // with `gameId` true the missing `confirmedDigest` goes unmentioned, and once `gameId` is a
  // string the bad `confirmedDigest` is the one reported.
  const Case cases[] = {
      {"install_game", "{}",
       "invalid args `gameId` for command `install_game`: command install_game missing required "
       "key gameId"},
      {"install_game", "[\"demo\"]",
       "invalid args `gameId` for command `install_game`: command install_game missing required "
       "key gameId"},
      {"verify_game", "\"demo\"",
       "invalid args `gameId` for command `verify_game`: command verify_game missing required key "
       "gameId"},
      {"install_game", R"({"gameId":5})",
       "invalid args `gameId` for command `install_game`: invalid type: integer `5`, expected a "
       "string"},
      {"launch_game", R"({"gameId":null})",
       "invalid args `gameId` for command `launch_game`: invalid type: null, expected a string"},
      {"repair_game", R"({"gameId":{"id":"x"}})",
       "invalid args `gameId` for command `repair_game`: invalid type: map, expected a string"},
      // Only the first bad argument is reported.
      {"uninstall_game", R"({"gameId":true})",
       "invalid args `gameId` for command `uninstall_game`: invalid type: boolean `true`, "
       "expected a string"},
      {"uninstall_game", R"({"gameId":"demo","confirmedDigest":[]})",
       "invalid args `confirmedDigest` for command `uninstall_game`: invalid type: sequence, "
       "expected a string"},
      {"install_launcher_update", R"({"expectedVersion":"1.0.0"})",
       "invalid args `expectedDigest` for command `install_launcher_update`: command "
       "install_launcher_update missing required key expectedDigest"},
      {"save_settings", "{}",
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"save_settings", R"({"settings":{"zeta":1}})",
       "invalid args `settings` for command `save_settings`: unknown field `zeta`, expected " +
           settings_keys},
      {"save_settings", R"({"settings":null})",
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
       "Settings"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rejection(c.command, c.args), quoted(c.expected)) << c.command << " " << c.args;
  // No job ran: the engine holds no progress and the cancel flag is untouched.
  EXPECT_FALSE(root_.engine->ui().lock()->download.has_value());
}

// Matching is case-sensitive and trims nothing, so a single space before or after the name is
// enough to miss. The empty name takes the same path and gives "Command  not found", with two
// spaces in a row.
TEST_F(RouterTest, NamesMatchExactlyOrAreNotFound) {
  for (const std::string name : {"Get_State", "get_states", "get_state ", " get_state", ""})
    EXPECT_EQ(rejection(name, "{}"), quoted("Command " + name + " not found"));
}

// The version is answered as a JSON string, so the quotes are part of the expected text. The other
// two names are refused by the authority with "not allowed by ACL", a different text from the "not
// found" that an admitted but unprovided name gets in the next test.
TEST_F(RouterTest, ShellCommandsAnswerTheVersionAndRefuseTheRest) {
  CommandOutcome version = send("plugin:app|version", "{}");
  EXPECT_TRUE(version.resolved);
  EXPECT_EQ(version.json, "\"0.2.7\"");
  EXPECT_EQ(rejection("plugin:updater|check", "{}"),
            quoted("Command plugin:updater|check not allowed by ACL"));
  EXPECT_EQ(rejection("plugin:app|exit", "{}"),
            quoted("Command plugin:app|exit not allowed by ACL"));
}

TEST_F(RouterTest, AdmittedShellCommandsThisShellDoesNotProvideAreNotFound) {
  std::size_t refused = 0;
  for (std::string_view key : config::ALLOWED_SHELL_COMMAND_KEYS) {
    // This is the one admitted key that the shell does answer, so it cannot be expected to fail.
    if (key == APP_VERSION_COMMAND)
      continue;
    const std::string name(key);
    EXPECT_EQ(rejection(name, "{}"), quoted("Command " + name + " not found"));
    ++refused;
  }
  // The count proves that the version key was skipped exactly once. Were it missing from the list,
  // refused would equal the full size; were it listed twice, refused would be two short.
  EXPECT_EQ(refused, config::ALLOWED_SHELL_COMMAND_KEYS.size() - 1);
}

// The origin of the request decides before the command does: get_state and the version command
// both resolve for the shell's own page, yet here they get the ACL text.
TEST_F(RouterTest, AnotherPageGetsNoCommandAnswered) {
  EXPECT_EQ(rejection("get_state", "{}", false), quoted("Command get_state not allowed by ACL"));
  EXPECT_EQ(rejection("plugin:app|version", "{}", false),
            quoted("Command plugin:app|version not allowed by ACL"));
  // The flag is read before and after the request. cancel_download sets it when it runs, so a flag
  // that stays false shows that the command was not carried out, beyond its answer being a
  // refusal.
  EXPECT_FALSE(root_.engine->cancel_requested());
  EXPECT_EQ(rejection("cancel_download", "{}", false),
            quoted("Command cancel_download not allowed by ACL"));
  EXPECT_FALSE(root_.engine->cancel_requested());
}

TEST_F(RouterTest, GetStateIgnoresExtraKeysAndAnswersTheWholeView) {
  // `gameId` holds an integer, which install_game would reject. get_state reads no arguments, so
  // the value is never checked for its type.
  CommandOutcome view = send("get_state", R"({"unexpected":[1,2],"gameId":7})");
  ASSERT_TRUE(view.resolved) << view.json;
  // The expected view takes the settings and the data root from the engine and leaves the rest at
  // its defaults, so the test also requires a fresh engine to report no games, download, check or
  // error.
  records::StateView empty;
  empty.settings = root_.engine->state().lock()->settings;
  empty.dataRoot = root_.root().string();
  EXPECT_EQ(view.json, *state_view_response(empty));
}

TEST_F(RouterTest, EngineMessagesPassUnchanged) {
  // An empty identifier reaches the engine, which refuses it with its own words.
  EXPECT_EQ(rejection("install_game", R"({"gameId":""})"), quoted("Invalid game ID"));
  // The argument is a proper string, so the router has nothing to object to and adds no "invalid
  // args" prefix. The engine answers a path step with the same words as an empty identifier.
  EXPECT_EQ(rejection("verify_game", R"({"gameId":"../x"})"), quoted("Invalid game ID"));
}

TEST_F(RouterTest, CancelDownloadAnswersNullAtOnceAndSetsTheFlag) {
  CommandOutcome outcome = send("cancel_download", "{}");
  EXPECT_TRUE(outcome.resolved);
  EXPECT_EQ(outcome.json, "null");
  // The flag is read as soon as the answer is in, so the router has to set it before it replies.
  EXPECT_TRUE(root_.engine->cancel_requested());
}

TEST_F(RouterTest, WithoutTheEngineEveryCommandIsRefused) {
  // Only the router's reference is dropped; root_ still holds the engine. The refusal therefore
  // comes from the empty pointer in the state, which has to be noticed before the command runs.
  state_.engine.reset();
  EXPECT_EQ(rejection("get_state", "{}"),
            quoted("state not managed for argument `engine` of command `get_state`"));
}

TEST(RunEngineJob, AFaultInAJobBecomesARejectionAndThePoolLivesOn) {
  test_support::TestDataRoot root;
  // Turns the reply callback into a return value. get() blocks until the job has answered, so the
  // jobs below run one after another on the same engine.
  auto run = [&](EngineJob job) {
    std::promise<JobResult> done;
    std::future<JobResult> future = done.get_future();
    run_engine_job(root.engine, std::move(job),
                   [&done](JobResult result) { done.set_value(std::move(result)); });
    return future.get();
  };
  // The text of a std::exception is put into the message with its quotes escaped. Only the start
  // and the end are compared, because the part between them carries the job's number.
  JobResult thrown =
      run([](engine::Engine&) -> JobResult { throw std::runtime_error("bad \"x\""); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("task ")) << thrown.error();
  EXPECT_TRUE(thrown.error().ends_with(" panicked with message \"bad \\\"x\\\"\""))
      << thrown.error();
  // An int is not a std::exception and has no text to show, so the message must end right after
  // "panicked".
  JobResult bare = run([](engine::Engine&) -> JobResult { throw 7; });
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().ends_with(" panicked")) << bare.error();
  EXPECT_NE(bare.error(), thrown.error());  // each job has its own number
  JobResult fine = run([](engine::Engine&) -> JobResult { return std::string("null"); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, "null");
  // The job's engine reference is gone once it has answered.
  EXPECT_EQ(root.engine.use_count(), 1);
}

// The engine's pool also carries long engine work (hashing helpers that run
// until a whole release is checked); a poll must not queue behind it, nor be
// lost when the system gave the pool no thread.
TEST(RunEngineJob, AJobIsAnsweredWhileThePoolIsBusyOrHasNoThread) {
  struct Case {
    const char* name;
    unsigned pool_threads;
  };
  for (const Case c : {Case{"busy", 1}, Case{"no thread", 0}}) {
    engine::EngineServices services = test_support::test_services();
    // The pool has to be replaced before the engine is made, since the engine receives these
    // services at its creation.
    services.workers = std::make_shared<platform::WorkerPool>(c.pool_threads);
    test_support::TempDir dir;
    auto engine = test_support::make_test_engine(dir.path(), test_support::fresh_state(), services);
    std::promise<void> release;
    // A shared future can be copied into each blocking task, so one set_value frees them all.
    std::shared_future<void> released = release.get_future().share();
    std::vector<platform::PoolTask<void>> busy;
    // One blocking task per thread leaves no thread free. With no threads the loop submits
    // nothing, and the job has no pool thread to run on.
    for (unsigned i = 0; i < services.workers->threads(); ++i)
      busy.push_back(services.workers->submit([released] { released.wait(); }));

    std::promise<JobResult> done;
    std::future<JobResult> answer = done.get_future();
    run_engine_job(
        engine, [](engine::Engine&) -> JobResult { return std::string("null"); },
        [&done](JobResult result) { done.set_value(std::move(result)); });
    // This runs before the release, so an answer here cannot have waited for the pool. EXPECT
    // rather than ASSERT keeps the test going, so the blocked tasks are still freed after a
    // failure.
    EXPECT_EQ(answer.wait_for(kAnswerLimit), std::future_status::ready) << c.name;
    release.set_value();
    busy.clear();
    // get() is called only when an answer is there, so a lost job ends as a recorded failure and
    // not as a hang.
    if (answer.wait_for(kAnswerLimit) == std::future_status::ready) {
      EXPECT_EQ(*answer.get(), "null") << c.name;
    }
  }
}

TEST(StateViewResponse, WritesTheSixKeysByteForByte) {
  records::StateView view;
  // The values are assigned by position, and the texts are all different, so two swapped text
  // fields would show in the output. 65535 is the largest port number.
  view.settings = records::Settings{"e", "c", false, false, "h", "n", 65535, "m", "d", "l", "p"};
  EXPECT_EQ(*state_view_response(view),
            R"({"settings":{"releaseEndpoint":"e","channel":"c","autoUpdate":false,)"
            R"("autoUpdateLauncher":false,"serverHost":"h","serverName":"n","serverPort":65535,)"
            R"("networkMode":"m","discPath":"d","launcherUpdateEndpoint":"l","playerName":"p"},)"
            R"("games":[],"download":null,"dataRoot":"","lastCheck":null,"lastError":null})");

  records::GameView row;
  row.archiveSize = 5;
  row.unpackedSize = 6;
  row.id = "g";
  row.title = "G \"1\"";
  row.status = records::STATUS_NOT_INSTALLED;
  // Two rows show the comma between games; they differ only in their id.
  view.games = {row, row};
  view.games[1].id = "h";
  view.download = records::DownloadProgress{"g", records::PHASE_CANCELLED, 1, 2, "m\n"};
  view.dataRoot = "/data/a\\b";
  view.lastCheck = "2030-01-01T00:00:00Z";
  view.lastError = "\x01";
  const std::string game =
      R"({"listing":null,"archiveSize":5,"unpackedSize":6,"updateSkipped":false,"id":"%",)"
      R"("title":"G \"1\"","installedVersion":null,"installedDigest":null,"availableVersion":null,)"
      R"("status":"not-installed","changelog":"","protocol":null,"canRollback":false,)"
      R"("requiresDisc":false,"localOnly":false})";
  // Puts the id in place of the `%`, the only one in the template.
  auto with_id = [&](const char* id) {
    std::string text = game;
    text.replace(text.find('%'), 1, id);
    return text;
  };
  std::string text = *state_view_response(view);
  // Compares from `,"games"` onward, since the settings part was checked above.
  EXPECT_EQ(text.substr(text.find(",\"games\"")),
            ",\"games\":[" + with_id("g") + "," + with_id("h") +
                R"(],"download":{"gameId":"g","phase":"cancelled","received":1,"total":2,)"
                R"("message":"m\n"},"dataRoot":"/data/a\\b","lastCheck":"2030-01-01T00:00:00Z",)"
                R"("lastError":"\u0001"})");
}

}  // namespace
}  // namespace vantmoor::app
