/*
 * Covers rollback_game_task and uninstall_game_task on a fixture where quest has v2 current and v1
 * previous, and ember is a second game with no previous version. A rollback is expected to change
 * the record alone, an uninstall to remove versions and record but leave the player's data. The
 * tests alter folders or the process list by hand, run a task, then compare the engine's record,
 * the bytes of state.json and folder listings. Refusal tests chain several causes on one fixture,
 * so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/install_pipeline.h"
#include "engine/operation_guard.h"
#include "engine/verify_game.h"
#include "maintenance/rollback_game.h"
#include "maintenance/uninstall_game.h"
#include "support/helper_process.h"
#include "support/installed_game_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using records::Installed;
using test_support::folder_names;
using test_support::read_file;
using test_support::write_file;

// Builds the record a test expects. Without the third argument no digest is marked as skipped, so
// comparing with it also checks that none was set.
Installed record(const records::Release& current, std::optional<records::Release> previous,
                 std::optional<std::string> skipped = std::nullopt) {
  Installed installed;
  installed.current = current;
  installed.previous = std::move(previous);
  installed.skippedDigest = std::move(skipped);
  return installed;
}

class RollbackUninstallTest : public ::testing::Test {
 protected:
  engine::Engine& engine() { return game_.engine(); }
  const records::Release& v1() const { return game_.quest_v1.release; }
  const records::Release& v2() const { return game_.quest_v2.release; }

  test_support::InstalledGameFixture game_;
};

TEST_F(RollbackUninstallTest, RollingBackSwapsTheVersionsBackAndForthAndTouchesNoFolder) {
  const auto folders = folder_names(game_.versions("quest"));
  ASSERT_TRUE(rollback_game_task(engine(), "quest"));
  // The release rolled away from becomes both the previous one and the skipped one: v2 over v1
  // turns into v1 over v2, with v2's digest skipped.
  EXPECT_EQ(game_.installed("quest"), record(v1(), v2(), v2().archiveSha256));
  ASSERT_TRUE(rollback_game_task(engine(), "quest"));
  // The second rollback replaces the skipped digest with v1's; v2 is current again and no longer
  // skipped.
  EXPECT_EQ(game_.installed("quest"), record(v2(), v1(), v1().archiveSha256));
  EXPECT_EQ(folder_names(game_.versions("quest")), folders);
  EXPECT_TRUE(engine::verify_game_task(engine(), "quest"));

  // Memory and state.json agree.
  auto reopened = game_.base().reopen_engine();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(game_.installed("quest"), record(v2(), v1(), v1().archiveSha256));
}

TEST_F(RollbackUninstallTest, RollbackRefusalsChangeNothing) {
  const std::string state = game_.state_bytes();
  {
    // Holds the operation for this block only; the refusals after it need the guard released to
    // reach their own checks.
    auto guard = engine::begin_operation(engine());
    ASSERT_TRUE(guard);
    EXPECT_EQ(rollback_game_task(engine(), "quest").error(),
              "Another launcher operation is in progress");
  }
  EXPECT_EQ(rollback_game_task(engine(), "nothing").error(), "Game is not installed");
  EXPECT_EQ(rollback_game_task(engine(), "bad/id").error(), "Invalid game ID");
  // Ember is installed, so it passes the check for an installed game and fails for want of a
  // previous release.
  EXPECT_EQ(rollback_game_task(engine(), "ember").error(),
            "No previous working version is available");
  {
    test_support::HelperProcess running(game_.game("quest") / "diagnostics" / "runtime" / "q");
    EXPECT_EQ(rollback_game_task(engine(), "quest").error(), "Close the game before rolling back");
  }
  // Damages v1, the version a rollback would return to, while the current v2 stays whole. The file
  // stays missing for the rest of the test.
  fs::remove(game_.version("quest", v1()) / "readme.txt");
  EXPECT_EQ(rollback_game_task(engine(), "quest").error(),
            "Cannot read file: No such file or directory (os error 2)");
  // The previous release's approval record is checked before its folder.
  for (const auto& entry : fs::directory_iterator(game_.root() / "approvals"))
    fs::rename(entry.path(), game_.root() / entry.path().filename());
  // The readme.txt of v1 is still gone here, so getting this message in place of the file error is
  // what shows the order of the checks.
  EXPECT_EQ(rollback_game_task(engine(), "quest").error(),
            "Installed release has no signed approval record");
  EXPECT_EQ(game_.state_bytes(), state);
  // The expected record has no skipped digest: a refused rollback must not mark v2 as skipped.
  EXPECT_EQ(game_.installed("quest"), record(v2(), v1()));
}

TEST_F(RollbackUninstallTest, UninstallKeepsPlayerDataApprovalsAndOtherGames) {
  const auto approvals = folder_names(game_.root() / "approvals");
  const auto downloads = folder_names(game_.root() / "downloads");
  // A copy, not a reference into the shared state, so it still holds the old values after the
  // uninstall.
  const auto sequences = engine().state().lock()->highestSequences;
  // The progress record is the last install's, of quest.
  ASSERT_EQ(engine().ui().lock()->download->gameId, "quest");

  // The digest says which release the caller means to remove; it has to equal that of the current
  // release, or the task refuses.
  auto view = uninstall_game_task(engine(), "quest", v2().archiveSha256);
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(game_.installed("quest"));
  // Data is the one entry left, so the versions folder and any folder used on the way are both
  // gone.
  EXPECT_EQ(folder_names(game_.game("quest")), std::vector<std::string>{"data"});
  EXPECT_EQ(read_file(game_.save_file()), game_.save_bytes());
  EXPECT_EQ(folder_names(game_.root() / "approvals"), approvals);
  EXPECT_EQ(folder_names(game_.root() / "downloads"), downloads);
  EXPECT_EQ(engine().state().lock()->highestSequences, sequences);
  // The record named quest, so it goes with the game, both from the shared UI state and from the
  // view the task returns.
  EXPECT_FALSE(engine().ui().lock()->download);
  EXPECT_FALSE(view->download);
  EXPECT_TRUE(engine::verify_game_task(engine(), "ember"));

  // Another game's progress stays.
  engine().ui().lock()->download = records::DownloadProgress{
      .gameId = "quest", .phase = "complete", .received = 0, .total = 0, .message = "x"};
  ASSERT_TRUE(engine::install_game_task(engine(), "quest"));
  const auto ember_progress = records::DownloadProgress{
      .gameId = "ember", .phase = "failed", .received = 0, .total = 0, .message = "y"};
  // Set after the install, because an install writes its own progress into the same slot.
  engine().ui().lock()->download = ember_progress;
  // The install above brought v2 back, so the same digest confirms this uninstall too.
  ASSERT_TRUE(uninstall_game_task(engine(), "quest", v2().archiveSha256));
  EXPECT_EQ(engine().ui().lock()->download, ember_progress);

  auto reopened = game_.base().reopen_engine();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_FALSE(game_.installed("quest"));
  EXPECT_TRUE(game_.installed("ember"));
}

TEST_F(RollbackUninstallTest, UninstallRefusalsChangeNothing) {
  const std::string state = game_.state_bytes();
  {
    auto guard = engine::begin_operation(engine());
    ASSERT_TRUE(guard);
    EXPECT_EQ(uninstall_game_task(engine(), "quest", v2().archiveSha256).error(),
              "Another launcher operation is in progress");
  }
  std::string upper = v2().archiveSha256;
  // The comparison is exact: the same digest in capital letters is refused, not folded to lower
  // case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(uninstall_game_task(engine(), "quest", upper).error(),
            "The selected installation changed. Review and confirm uninstall again.");
  // The v1 release is on disk as the previous version, but the digest has to be that of the
  // current one.
  EXPECT_EQ(uninstall_game_task(engine(), "quest", v1().archiveSha256).error(),
            "The selected installation changed. Review and confirm uninstall again.");
  EXPECT_EQ(uninstall_game_task(engine(), "nothing", v2().archiveSha256).error(),
            "Game is not installed");
  {
    test_support::HelperProcess running(game_.game("quest") / "diagnostics" / "runtime" / "q");
    EXPECT_EQ(uninstall_game_task(engine(), "quest", v2().archiveSha256).error(),
              "Close the game before uninstalling it");
  }
  // The link sits in v1's folder while v2 is the current version, so the check has to look beyond
  // the current version's files.
  fs::create_directory_symlink(game_.root() / "downloads", game_.version("quest", v1()) / "linked");
  EXPECT_EQ(uninstall_game_task(engine(), "quest", v2().archiveSha256).error(),
            "Launcher paths may not traverse symbolic links or junctions");
  // Removes the link itself and not the downloads folder it points to, which lets the checks below
  // see an ordinary tree again.
  fs::remove(game_.version("quest", v1()) / "linked");
  EXPECT_EQ(game_.state_bytes(), state);
  EXPECT_EQ(game_.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(engine::verify_game_task(engine(), "quest"));
}

TEST_F(RollbackUninstallTest, AGameStartedDuringTheUninstallStopsItBeforeAnythingMoves) {
  const std::string state = game_.state_bytes();
  int snapshots = 0;
  // Not running at the first look, running at the second.
  game_.base().add_to_process_snapshots([&]() -> std::vector<platform::ProcessInfo> {
    // The first call raises the count to 1 and reports nothing; from the second call on the count
    // is at least 2 and the game shows as running.
    if (++snapshots < 2)
      return {};
    return {{.pid = 1, .executable = game_.version("quest", v2()) / "quest.exe"}};
  });
  EXPECT_EQ(uninstall_game_task(engine(), "quest", v2().archiveSha256).error(),
            "The game started during uninstall. Close it and retry.");
  // The uninstall looks at the processes exactly twice; if a look is added or dropped, the
  // threshold in the callback has to follow.
  EXPECT_EQ(snapshots, 2);
  EXPECT_EQ(game_.state_bytes(), state);
  EXPECT_EQ(game_.leftovers(), std::vector<std::string>{});
  // The callback refers to locals of this test, while game_ outlives the test body, so it is taken
  // out before they go.
  game_.base().add_to_process_snapshots(nullptr);
  EXPECT_TRUE(engine::verify_game_task(engine(), "quest"));
}

TEST_F(RollbackUninstallTest, UninstallWithoutAVersionsFolderRemovesTheRecord) {
  // The record still names quest but its versions are gone; the uninstall must treat that as
  // nothing to move, not as an error.
  fs::remove_all(game_.versions("quest"));
  ASSERT_TRUE(uninstall_game_task(engine(), "quest", v2().archiveSha256));
  EXPECT_FALSE(game_.installed("quest"));
  EXPECT_EQ(read_file(game_.save_file()), game_.save_bytes());
}

TEST_F(RollbackUninstallTest, AnEarlierInterruptedUninstallIsMovedBackFirst) {
  // Looks like an uninstall cut off after its folder was moved aside and before the record was
  // dropped: quest is still installed by the record, with its versions under another name.
  fs::rename(game_.versions("quest"), game_.game("quest") / ".uninstall-versions");
  ASSERT_TRUE(uninstall_game_task(engine(), "quest", v2().archiveSha256));
  // Neither the versions folder nor .uninstall-versions may remain once the second attempt is
  // through.
  EXPECT_EQ(folder_names(game_.game("quest")), std::vector<std::string>{"data"});
}

}  // namespace
}  // namespace vantmoor::maintenance
