#include "public_app/launcher_update_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/shell_command_authority.h"
#include "engine/launcher_update.h"
#include "engine/operation_guard.h"
#include "platform/sha256.h"
#include "public_app/launcher_state.h"
#include "public_app/route_command.h"
#include "security/address_rules.h"
#include "security/crypto_base64.h"
#include "support/helper_process.h"
#include "support/loopback_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/test_signing.h"

namespace vantmoor::app {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::ScriptedResponse;
using test_support::TempDir;

constexpr char kFeedPath[] = "/distribution/launcher/feed.json";
const std::string kClose(engine::CLOSE_GAME_BEFORE_LAUNCHER_UPDATE);

// The installer's record file, named to the installer through its environment.
struct InstallerRecord {
  TempDir dir;
  fs::path path = dir / "record.txt";
  InstallerRecord() { ::setenv("VANTMOOR_INSTALLER_RECORD", path.c_str(), 1); }
  ~InstallerRecord() { ::unsetenv("VANTMOOR_INSTALLER_RECORD"); }

  // The lines the installer wrote (its folder first), waiting for them up to
  // far above the installer's need, even on a busy machine.
  std::optional<std::vector<std::string>> wait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(path))
      return std::nullopt;
    std::vector<std::string> lines;
    std::string text = test_support::read_file(path);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

class LauncherUpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feed_endpoint = server.url(kFeedPath);
    open_engine(feed_endpoint, feed_endpoint);
    app.settings = read_updater_settings(
                       updater_settings_entry(security::encode_base64(signer.public_key_file()),
                                              true, "passive"))
                       .value();
    app.current_version = "0.2.7";
    app.install = platform::self_update_install_with_hooks({
        .end_process = [this](int code) { exit_codes.push_back(code); },
        .replace_process = [this](const std::vector<std::string>&) { ++restarts; },
    });
    app.ca_file = LoopbackServer::ca_file().string();
    server.serve_bytes(installer_path, installer);
  }

  void TearDown() override {
    // The folder of an installer that was started; a test that did not wait
    // for its record may end before the installer wrote it.
    if (auto lines = !exit_codes.empty() || fs::exists(record.path) ? record.wait() : std::nullopt)
      fs::remove_all(lines->front());
  }

  // An engine whose official launcher feed is `official` and whose settings
  // name `configured`, with these games installed.
  void open_engine(const std::string& official, const std::string& configured,
                   std::vector<std::string> installed = {}) {
    engine.reset();
    engine::EngineServices services = test_support::test_services();
    services.deployment.distribution_origin = server.url("");
    services.deployment.launcher_update_endpoint = official;
    services.http.ca_file = LoopbackServer::ca_file().string();
    records::PersistentState state = test_support::fresh_state();
    state.settings.launcherUpdateEndpoint = configured;
    for (const std::string& id : installed)
      state.installed[id] = records::Installed{};
    root = std::make_unique<TempDir>();
    engine = test_support::make_test_engine(root->path(), state, services);
  }

  std::string signature(const std::string& bytes, const std::string& version) const {
    return security::encode_base64(signer.sign(
        bytes, "timestamp:1700000000\tfile:vantmoor-games-setup.exe\tversion:" + version));
  }

  void publish(const std::string& version, const std::string& notes_json, const std::string& url,
               const std::string& signature_text) {
    std::string feed = "{\"version\":\"" + version + "\",";
    if (!notes_json.empty())
      feed += "\"notes\":" + notes_json + ",";
    feed += "\"url\":\"" + url + "\",\"signature\":\"" + signature_text + "\"}";
    server.serve_bytes(kFeedPath, feed);
  }
  void publish_installer(const std::string& version, const std::string& notes_json = "") {
    publish(version, notes_json, server.url(installer_path), signature(installer, version));
  }

  std::size_t installer_requests() const {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      count += request.path == installer_path ? 1 : 0;
    return count;
  }

  Result<void> install(const std::string& version, const std::string& digest) {
    return install_launcher_update(app, engine, version, digest);
  }

  LoopbackServer server{LoopbackServer::Scheme::kHttps};
  test_support::MinisignSigner signer;
  InstallerRecord record;
  std::unique_ptr<TempDir> root;
  std::shared_ptr<engine::Engine> engine;
  std::string feed_endpoint;
  UpdaterContext app;
  std::vector<int> exit_codes;
  int restarts = 0;
  const std::string installer = test_support::read_file(VANTMOOR_INSTALLER_PROBE);
  const std::string digest = platform::sha256_hex(installer);
  const std::string installer_path =
      "/distribution/launcher/files/" + digest + "/vantmoor-games-setup.exe";
};

TEST_F(LauncherUpdateCommandsTest, CheckAnswersTheUpdateInfo) {
  struct Case {
    std::string version;
    std::string notes_json;
    std::string reply;
  };
  const Case cases[] = {
      {"0.2.7", "", R"({"available":false})"},
      {"0.2.6", R"("older")", R"({"available":false})"},
      {"0.2.8", "",
       R"({"available":true,"digest":")" + digest + R"(","notes":null,"version":"0.2.8"})"},
      {"v0.3.0-rc.1", "null",
       R"({"available":true,"digest":")" + digest + R"(","notes":null,"version":"v0.3.0-rc.1"})"},
      {"0.2.8", R"("Fixes \"quotes\"\n\u0001")",
       R"({"available":true,"digest":")" + digest +
           R"(","notes":"Fixes \"quotes\"\n\u0001","version":"0.2.8"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.notes_json);
    publish_installer(c.version, c.notes_json);
    auto reply = check_launcher_update(app, engine);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply);
    EXPECT_FALSE(engine->launcher_update_running());
  }
  EXPECT_EQ(installer_requests(), 0u);
}

TEST_F(LauncherUpdateCommandsTest, CheckRefusalsEachWithItsMessageAndTheFlagCleared) {
  const std::string origin = server.url("");
  struct Case {
    std::string name;
    std::string official;
    std::string configured;
    std::string expected;
  };
  const Case cases[] = {
      {"another feed in the settings", feed_endpoint, feed_endpoint + "/",
       std::string(RESTORE_OFFICIAL_LAUNCHER_FEED)},
      {"the official feed in other case", feed_endpoint,
       "HTTPS://127.0.0.1:" + std::to_string(server.port()) + kFeedPath,
       std::string(RESTORE_OFFICIAL_LAUNCHER_FEED)},
      {"an address that does not parse", "https://[::1/feed.json", "https://[::1/feed.json",
       std::string(INVALID_LAUNCHER_UPDATE_ENDPOINT)},
      {"credentials", "https://user:secret@127.0.0.1/feed.json",
       "https://user:secret@127.0.0.1/feed.json", std::string(LAUNCHER_UPDATE_NEEDS_HTTPS)},
      {"plain http", "http://127.0.0.1/feed.json", "http://127.0.0.1/feed.json",
       std::string(LAUNCHER_UPDATE_NEEDS_HTTPS)},
  };
  publish_installer("0.2.8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_engine(c.official, c.configured);
    auto reply = check_launcher_update(app, engine);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.expected);
    EXPECT_FALSE(engine->launcher_update_running());
  }

  open_engine(feed_endpoint, feed_endpoint);
  {
    SCOPED_TRACE("an installer address that is not content-addressed");
    publish("0.2.8", "", origin + "/downloads/vantmoor-games-setup.exe",
            signature(installer, "0.2.8"));
    auto reply = check_launcher_update(app, engine);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), security::check_content_address(
                                 origin + "/downloads/vantmoor-games-setup.exe", "launcher", ".exe",
                                 engine::trust_policy(engine->services()))
                                 .error());
    EXPECT_FALSE(engine->launcher_update_running());
  }
  {
    SCOPED_TRACE("the feed fails: the updater's text");
    ScriptedResponse broken;
    broken.status = 500;
    server.script(kFeedPath, broken);
    auto reply = check_launcher_update(app, engine);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Update feed answered HTTP 500");
    EXPECT_FALSE(engine->launcher_update_running());
  }
}

TEST_F(LauncherUpdateCommandsTest, ARunningGameRefusesBothCommandsAtThePrecheck) {
  open_engine(feed_endpoint, feed_endpoint, {"alpha", "beta"});
  test_support::HelperProcess game(root->path() / "games" / "beta" / "versions" /
                                   std::string(64, 'c') / "game");
  publish_installer("0.2.8");
  auto check = check_launcher_update(app, engine);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), kClose);
  EXPECT_FALSE(engine->launcher_update_running());
  auto installed = install("0.2.8", digest);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kClose);
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_EQ(installer_requests(), 0u);
  EXPECT_TRUE(exit_codes.empty());
}

TEST_F(LauncherUpdateCommandsTest, InstallStartsTheVerifiedInstallerWithThePassiveArguments) {
  publish_installer("0.2.8");
  auto installed = install("0.2.8", digest);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  EXPECT_EQ(restarts, 1) << "the restart is asked only because the test's process end returns";
  EXPECT_FALSE(engine->launcher_update_running());

  auto lines = record.wait();
  ASSERT_TRUE(lines) << "the installer did not run";
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_TRUE(fs::path(lines->front()).filename().string().starts_with("vantmoor-update-"));
  EXPECT_EQ(std::vector<std::string>(lines->begin() + 1, lines->end()),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
  for (const auto& request : server.requests()) {
    if (request.path == installer_path) {
      EXPECT_FALSE(request.header("User-Agent"));
    }
  }
}

TEST_F(LauncherUpdateCommandsTest, TheLaunchersOwnArgumentsFollowArgs) {
  app.launcher_arguments = {"--data", "two words"};
  publish_installer("0.2.8");
  ASSERT_TRUE(install("0.2.8", digest));
  auto lines = record.wait();
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::vector<std::string>(lines->begin() + 1, lines->end()),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--data", "two words"}));
}

TEST_F(LauncherUpdateCommandsTest, InstallRefusalsStartNothing) {
  const test_support::MinisignSigner other_signer;
  struct Case {
    std::string name;
    std::string feed_version;
    std::string signature;
    std::string expected_version;
    std::string expected_digest;
    std::string expected;
    std::size_t installer_requests;
  };
  const std::string changed(LAUNCHER_RELEASE_CHANGED);
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"the version changed", "0.2.9", signature(installer, "0.2.9"), "0.2.8", digest, changed, 0},
      {"the digest changed", "0.2.8", signature(installer, "0.2.8"), "0.2.8", std::string(64, 'd'),
       changed, 0},
      {"the digest in upper case", "0.2.8", signature(installer, "0.2.8"), "0.2.8", upper, changed,
       0},
      {"no update", "0.2.7", signature(installer, "0.2.7"), "0.2.7", digest,
       std::string(NO_LAUNCHER_UPDATE), 0},
      {"signed by another key", "0.2.8",
       security::encode_base64(other_signer.sign(installer, "version:0.2.8")), "0.2.8", digest,
       "The signature was created with a different key than the one provided", 1},
      {"signed over other bytes", "0.2.8", signature(installer + "x", "0.2.8"), "0.2.8", digest,
       "The signature verification failed", 1},
      {"signed for another version", "0.2.8", signature(installer, "0.2.9"), "0.2.8", digest,
       "The update was signed for version 0.2.9 but the update endpoint announced version 0.2.8. "
       "The endpoint response may have been tampered with to force installing a different "
       "release.",
       1},
      {"no signed version", "0.2.8", security::encode_base64(signer.sign(installer, "timestamp:1")),
       "0.2.8", digest,
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`.",
       1},
  };
  std::size_t requests_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.feed_version, "", server.url(installer_path), c.signature);
    auto installed = install(c.expected_version, c.expected_digest);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.expected);
    EXPECT_FALSE(engine->launcher_update_running());
    EXPECT_EQ(installer_requests() - requests_before, c.installer_requests);
    requests_before = installer_requests();
  }
  EXPECT_TRUE(exit_codes.empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_FALSE(fs::exists(record.path)) << "no installer was started";
}

TEST_F(LauncherUpdateCommandsTest, ABadDownloadEndsTheInstallWithTheDownloadsMessage) {
  publish_installer("0.2.8");
  std::string tampered = installer;
  tampered.back() ^= 1;
  server.serve_bytes(installer_path, tampered);
  auto installed = install("0.2.8", digest);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), engine::LAUNCHER_PACKAGE_INTEGRITY_FAILED);
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_TRUE(exit_codes.empty());
}

TEST_F(LauncherUpdateCommandsTest, WhileAnInstallRunsOtherOperationsAndASecondCheckWait) {
  publish_installer("0.2.8");
  ScriptedResponse slow;
  slow.body = installer;
  slow.stall_before_head = true;
  server.script(installer_path, slow);
  auto running = std::async(std::launch::async, [&] { return install("0.2.8", digest); });
  while (installer_requests() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_TRUE(engine->launcher_update_running());
  auto check = check_launcher_update(app, engine);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), engine::LAUNCHER_UPDATE_BUSY_MESSAGE);
  EXPECT_EQ(engine::begin_operation(*engine).error(), engine::LAUNCHER_UPDATE_BUSY_MESSAGE);
  EXPECT_TRUE(engine->launcher_update_running()) << "a refused command leaves the flag alone";

  server.release_stalls();
  auto installed = running.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_EQ(exit_codes, std::vector<int>{0});
}

// Sends one page request through the router and waits for its answer.
platform::CommandOutcome send(LauncherState& state, const std::string& command,
                              const std::string& args_json) {
  auto answer = std::make_shared<std::promise<platform::CommandOutcome>>();
  auto future = answer->get_future();
  handle_page_request(state, platform::PageRequest{command, args_json,
                                                   [answer](platform::CommandOutcome outcome) {
                                                     answer->set_value(std::move(outcome));
                                                   },
                                                   true});
  EXPECT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready) << command;
  return future.get();
}

TEST_F(LauncherUpdateCommandsTest, TheRouterRunsBothCommands) {
  LauncherState state;
  state.engine = engine;
  state.authority = std::make_shared<const config::CommandAuthority>(
      config::build_shell_command_authority().value());
  auto routed_app = app;
  routed_app.ca_file.clear();  // the router hands over the engine's CA file
  state.updater = std::make_shared<const UpdaterContext>(routed_app);
  publish_installer("0.2.8");

  const platform::CommandOutcome check = send(state, "check_launcher_update", "{}");
  EXPECT_TRUE(check.resolved) << check.json;
  EXPECT_EQ(check.json,
            R"({"available":true,"digest":")" + digest + R"(","notes":null,"version":"0.2.8"})");

  const platform::CommandOutcome missing =
      send(state, "install_launcher_update", R"({"expectedVersion":"0.2.8"})");
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(installer_requests(), 0u);

  const platform::CommandOutcome changed =
      send(state, "install_launcher_update",
           R"({"expectedVersion":"0.2.9","expectedDigest":")" + digest + R"("})");
  EXPECT_FALSE(changed.resolved);
  EXPECT_EQ(changed.json, "\"" + std::string(LAUNCHER_RELEASE_CHANGED) + "\"");

  const platform::CommandOutcome installed =
      send(state, "install_launcher_update",
           R"({"expectedVersion":"0.2.8","expectedDigest":")" + digest + R"("})");
  EXPECT_TRUE(installed.resolved) << installed.json;
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  EXPECT_TRUE(record.wait());
  EXPECT_FALSE(engine->launcher_update_running());
}

TEST_F(LauncherUpdateCommandsTest, AGameStartedDuringTheDownloadStopsTheInstall) {
  {
    // The game is in the catalog the page shows, so the view looks at it.
    auto ui = engine->ui().lock();
    ui->catalog = std::make_shared<const engine::VerifiedCatalog>(engine::VerifiedCatalog{
        .manifest =
            test_support::test_manifest({test_support::test_release("alpha", server.url(""))}),
        .envelope = "{}"});
  }
  publish_installer("0.2.8");
  ScriptedResponse slow;
  slow.body = installer;
  slow.stall_before_head = true;
  server.script(installer_path, slow);
  auto running = std::async(std::launch::async, [&] { return install("0.2.8", digest); });
  while (installer_requests() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  test_support::HelperProcess game(root->path() / "games" / "alpha" / "versions" /
                                   std::string(64, 'c') / "game");
  server.release_stalls();

  auto installed = running.get();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kClose);
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_TRUE(exit_codes.empty());
  EXPECT_FALSE(fs::exists(record.path)) << "no installer was started";
}

TEST_F(LauncherUpdateCommandsTest, ACommandLeftByAnExceptionStillClearsTheFlag) {
  LauncherState state;
  state.engine = engine;
  state.authority = std::make_shared<const config::CommandAuthority>(
      config::build_shell_command_authority().value());
  auto throwing_app = app;
  throwing_app.before_exit = [] { throw std::runtime_error("shell gone"); };
  state.updater = std::make_shared<const UpdaterContext>(throwing_app);
  publish_installer("0.2.8");

  const platform::CommandOutcome outcome =
      send(state, "install_launcher_update",
           R"({"expectedVersion":"0.2.8","expectedDigest":")" + digest + R"("})");
  EXPECT_FALSE(outcome.resolved);
  EXPECT_NE(outcome.json.find("panicked with message"), std::string::npos) << outcome.json;
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_TRUE(engine::begin_operation(*engine).ok()) << "the operation lock is not poisoned";
}

TEST(LauncherUpdateClientHooks, SetTheirTimeoutsAndHttpsOnlyAndPassTheRestThrough) {
  UpdaterClientOptions options;
  options.ca_file = "/ca.pem";
  options.read_timeout = std::chrono::seconds(7);
  const UpdaterClientOptions check = update_check_client_options(options);
  EXPECT_EQ(check.connect_timeout, UPDATE_CHECK_CONNECT_TIMEOUT);
  EXPECT_EQ(check.read_timeout, std::chrono::milliseconds(std::chrono::seconds(7)));
  EXPECT_TRUE(check.https_only);
  EXPECT_EQ(check.ca_file, "/ca.pem");
  const UpdaterClientOptions install = update_install_client_options(options);
  EXPECT_EQ(install.connect_timeout, UPDATE_INSTALL_CONNECT_TIMEOUT);
  EXPECT_EQ(install.read_timeout, std::chrono::milliseconds(UPDATE_INSTALL_READ_TIMEOUT));
  EXPECT_TRUE(install.https_only);
  EXPECT_EQ(install.ca_file, "/ca.pem");
}

}  // namespace
}  // namespace vantmoor::app
