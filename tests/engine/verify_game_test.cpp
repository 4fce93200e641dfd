/*
 * Checks verify_game_task and check_installed_record against an installation built by hand in a
 * temporary data root. The fixture signs a manifest listing one release, writes it as the approval
 * record, writes the release's files into its version folder and enters the release in the
 * engine's state. Tests then alter one of these parts and expect the exact message of the check
 * that notices it. An intact installation must pass, even when its approval has expired, and leave
 * the state as it was.
 */
#include "engine/verify_game.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "engine/game_paths.h"
#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "platform/fs/file_system.h"
#include "security/envelope_verification.h"
#include "storage/data_root_layout.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/test_signing.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;

// The cases below depend on these entries: "hellp" has the same length as "hello", so only the
// content gives the change away, and tools/editor.exe is a file the release really lists.
const test_support::PackageFiles kFiles = {
    {"game.exe", "MZ pretend program"},
    {"levels/1.dat", std::string(70000, 'L')},
    {"readme.md", "hello"},
    {"tools/editor.exe", "MZ another program"},
};

// An engine that trusts the test signing key, over a fresh data root.
std::shared_ptr<Engine> engine_with_test_key(const fs::path& root) {
  ReleaseKey key{};
  const auto public_key = test_support::make_test_key().public_key;
  std::copy(public_key.begin(), public_key.end(), key.begin());
  return test_support::make_test_engine(root, test_support::fresh_state(),
                                        test_support::test_services(), key);
}

// A signed release whose package address names its (pretend) digest.
records::Release signed_release(const EngineServices& services) {
  // The release carries no signature of its own; SetUp signs the manifest that lists it. No
  // archive with this digest is made, so verification has to rest on the installed files and the
  // approval record.
  records::Release release = test_support::release_with_files(kFiles, "demo");
  release.archiveSha256 = std::string(64, 'a');
  release.archiveSize = 1000;
  release.archiveUrl = services.deployment.distribution_origin + "/distribution/stable/files/" +
                       release.archiveSha256 + "/demo.zip";
  return release;
}

class VerifyGameTest : public ::testing::Test {
 public:  // the case table's functions change the fixture
  // Also called by the fault table to rebuild the installation before each case.
  void SetUp() override {
    manifest = test_support::test_manifest({release});
    install(test_support::sign_manifest(manifest).document);
  }

  // Writes the version folder, the approval record and the installed record.
  void install(const std::string& envelope) {
    ASSERT_TRUE(write_approval_record(*engine, release, envelope).ok());
    auto folder = version_folder(*engine, release);
    ASSERT_TRUE(folder.ok()) << folder.error();
    version = *folder;
    for (const auto& [path, content] : kFiles)
      test_support::write_file(version / path, content);
    auto state = engine->state().lock();
    state->installed["demo"].current = release;
  }

  fs::path approval() const { return approval_record_path(*engine, release).value(); }

  test_support::TempDir dir;
  // Members are initialized in the order declared: the engine needs dir, and release needs the
  // engine's services. Moving one above what it uses would read an object not yet constructed.
  std::shared_ptr<Engine> engine = engine_with_test_key(dir.path());
  records::Release release = signed_release(engine->services());
  records::Manifest manifest;
  fs::path version;
};

TEST_F(VerifyGameTest, AnIntactInstallationPassesAndNothingChanges) {
  // A full copy, with the lock released at the end of the statement so that the task can take it.
  const records::PersistentState before = *engine->state().lock();
  auto result = verify_game_task(*engine, "demo");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*engine->state().lock(), before);
  EXPECT_FALSE(engine->ui().lock()->download.has_value());
  EXPECT_FALSE(engine->ui().lock()->last_error.has_value());
}

TEST_F(VerifyGameTest, EachFaultHasItsMessage) {
  struct Case {
    const char* name;
    std::function<void(VerifyGameTest&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"a flipped byte",
       [](VerifyGameTest& t) { test_support::write_file(t.version / "readme.md", "hellp"); },
       "Installed files changed or are damaged; reinstall the approved package"},
      {"an extra file",
       [](VerifyGameTest& t) { test_support::write_file(t.version / "levels/cheat.dll", "x"); },
       "Installed directory contains unapproved additional files"},
      {"a missing file", [](VerifyGameTest& t) { fs::remove(t.version / "readme.md"); },
       "Cannot read file: No such file or directory (os error 2)"},
      {"a link inside the folder",
       [](VerifyGameTest& t) { fs::create_directory_symlink("/etc", t.version / "etc"); },
       "Launcher paths may not traverse symbolic links or junctions"},
      {"a missing approval record", [](VerifyGameTest& t) { fs::remove(t.approval()); },
       "Installed release has no signed approval record"},
      {"a pipe as approval record",
       [](VerifyGameTest& t) {
         // mkfifo fails on an existing path, so the record goes first. Opening a pipe for reading
         // normally blocks until a writer comes, and none does here; the check must answer without
         // waiting.
         fs::remove(t.approval());
         ASSERT_EQ(::mkfifo(t.approval().c_str(), 0600), 0);
       },
       "Installed release has no signed approval record"},
      {"an edited executable in state.json",
       [](VerifyGameTest& t) {
         // The file exists and is intact, but the edited release no longer leads to the stored
         // approval record, so the message is that of a missing one.
         t.engine->state().lock()->installed["demo"].current->executable = "tools/editor.exe";
       },
       "Installed release has no signed approval record"},
      {"the installed record names another game",
       [](VerifyGameTest& t) {
         // The key stays "demo" while the id becomes "other"; the identity message must come
         // rather than the approval one.
         auto state = t.engine->state().lock();
         state->installed["demo"].current->id = "other";
       },
       "Installed game identity mismatch"},
      {"nothing installed", [](VerifyGameTest& t) { t.engine->state().lock()->installed.clear(); },
       "Game is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders must go, since install() writes only the listed files and an extra one such as
    // cheat.dll would spoil the next case. remove_all deletes the link to /etc itself and does not
    // follow it.
    fs::remove_all(dir.path() / "games");
    fs::remove_all(dir.path() / "approvals");
    engine->state().lock()->installed.clear();
    SetUp();
    c.change(*this);
    auto result = verify_game_task(*engine, "demo");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST_F(VerifyGameTest, TheApprovalRecordMustVerifyAndHoldTheRecordExactly) {
  // An altered byte fails the envelope verification with its own message.
  std::string document = test_support::read_file(approval());
  // Flips the lowest bit of the middle byte, leaving the length unchanged. The expected message is
  // taken from verify_envelope itself, with the engine's clock and policy, instead of being
  // spelled out.
  document[document.size() / 2] ^= 1;
  test_support::write_file(approval(), document);
  auto expected =
      security::verify_envelope(document, test_support::make_test_key().public_key,
                                security::EnvelopeCheck{std::nullopt, false},
                                *engine->services().clock, trust_policy(engine->services()));
  ASSERT_FALSE(expected.ok());
  auto result = check_installed_record(*engine, release);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected.error());

  // A record edited in state.json, with the approval copied to its new name.
  records::Release edited = release;
  // The approval stored for the edited release is validly signed but lists the unedited one. The
  // signature therefore passes, and the comparison of the two releases must fail.
  edited.changelog = "smuggled";
  ASSERT_TRUE(
      write_approval_record(*engine, edited, test_support::sign_manifest(manifest).document).ok());
  result = check_installed_record(*engine, edited);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Installed release metadata does not match its publisher signature");
}

TEST_F(VerifyGameTest, AnExpiredApprovalStillPasses) {
  records::Manifest old = test_support::test_manifest({release});
  // The new record replaces the one from SetUp; its validity ended on 1 February 2020.
  old.publishedAt = "2020-01-01T00:00:00Z";
  old.expiresAt = "2020-02-01T00:00:00Z";
  ASSERT_TRUE(
      write_approval_record(*engine, release, test_support::sign_manifest(old).document).ok());
  auto result = verify_game_task(*engine, "demo");
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(VerifyGameTest, IdentifiersAndTheGuard) {
  // The letter "a" is accepted in "absent", so here it is the length of 81 that is refused.
  EXPECT_EQ(verify_game_task(*engine, std::string(81, 'a')).error(), "Invalid game ID");
  EXPECT_EQ(verify_game_task(*engine, ".demo").error(), "Invalid game ID");
  EXPECT_EQ(verify_game_task(*engine, "absent").error(), "Game is not installed");
  // The guard is held to the end of the test. Getting it shows that the failed calls above kept
  // none, and "demo" is intact, so only the guard can refuse it.
  auto guard = begin_operation(*engine);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(verify_game_task(*engine, "demo").error(), "Another launcher operation is in progress");
}

}  // namespace
}  // namespace vantmoor::engine
