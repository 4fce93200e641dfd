/*
 * Checks how build_state_view turns the catalog, installed records, approval records and running
 * processes into game rows. The fixture's helpers write the engine's shared ui and persistent
 * state directly, so no feed is fetched and no game is installed by the pipeline. Tests then build
 * a view and compare its rows, its copied fields or its error. A game outside a current catalog
 * needs a signed approval record too, or its row is left out.
 */
#include "engine/state_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/state_persistence.h"
#include "support/helper_process.h"
#include "support/install_fixture.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using records::GameView;
using records::Release;
using test_support::HelperProcess;
using test_support::InstallFixture;

class StateViewTest : public ::testing::Test {
 protected:
  // The packed bytes differ by version: c 1.0 holds "c1.0" and c 2.0 holds "c2.0".
  Release release(const std::string& id, const std::string& version) {
    return fixture_.make_package(id, version, {{"game.exe", id + version}}).release;
  }
  void hold_catalog(const std::vector<Release>& games, const std::string& expires_at) {
    auto ui = fixture_.engine().ui().lock();
    records::Manifest manifest;
    manifest.schema = 1;
    manifest.channel = "stable";
    manifest.sequence = 1;
    manifest.publishedAt = test_support::kPublishedAt;
    manifest.expiresAt = expires_at;
    manifest.games = games;
    ui->catalog = std::make_shared<const VerifiedCatalog>(
        VerifiedCatalog{.manifest = std::move(manifest), .envelope = "{}"});
  }
  // Replaces the whole record under the key, in memory only: no game files and no approval record
  // are written. The key is separate from the release so that a test can make the two disagree.
  void install(const std::string& key, std::optional<Release> current,
               std::optional<Release> previous = std::nullopt,
               std::optional<std::string> skipped = std::nullopt) {
    records::Installed installed;
    installed.current = std::move(current);
    installed.previous = std::move(previous);
    installed.skippedDigest = std::move(skipped);
    fixture_.engine().state().lock()->installed[key] = std::move(installed);
  }
  // The signed manifest lists this release alone. A failed ASSERT_TRUE returns from this helper
  // only; the calling test runs on.
  void approve(const Release& release) {
    auto written =
        write_approval_record(fixture_.engine(), release, fixture_.sign("stable", 1, {release}));
    ASSERT_TRUE(written) << written.error();
  }
  // ASSERT macros need a void function, so a failed build is noted with EXPECT_TRUE and an empty
  // view is returned.
  records::StateView view() {
    auto built = build_state_view(fixture_.engine());
    EXPECT_TRUE(built) << built.error();
    return built ? *built : records::StateView{};
  }
  static std::vector<std::string> ids(const records::StateView& view) {
    std::vector<std::string> ids;
    for (const GameView& row : view.games)
      ids.push_back(row.id);
    return ids;
  }

  InstallFixture fixture_;
};

TEST_F(StateViewTest, DerivesEachRowFromCatalogInstalledRecordAndRunningProcesses) {
  const Release a = release("a", "2.0"), b = release("b", "2.0"), c_old = release("c", "1.0"),
                c_new = release("c", "2.0"), d_old = release("d", "1.0"),
                d_new = release("d", "2.0"), e = release("e", "2.0"), f = release("f", "1.0");
  hold_catalog({a, b, c_new, d_new, e}, test_support::kExpiresAt);
  install("b", b);
  // The skipped digest is that of the catalog's 2.0, so the row is flagged as skipped while its
  // status stays update-available. The previous 0.9 is what allows the rollback.
  install("c", c_old, release("c", "0.9"), c_new.archiveSha256);
  install("d", d_old, std::nullopt, d_new.archiveSha256);
  // With only a previous release recorded, the game counts as not installed yet can be rolled
  // back.
  install("e", std::nullopt, e);
  install("f", f);
  approve(f);
  // The program's path lies in the version folder of d's current release, which ties the process
  // to d. Running takes precedence over the update from 1.0 to 2.0, which shows once the process
  // stops.
  HelperProcess running_d(fixture_.root() / "games/d/versions" / d_old.archiveSha256 / "sleep");

  const records::StateView shown = view();
  ASSERT_EQ(ids(shown), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  const GameView& ra = shown.games[0];
  EXPECT_EQ(ra.status, "not-installed");
  EXPECT_EQ(ra.installedVersion, std::nullopt);
  EXPECT_EQ(ra.installedDigest, std::nullopt);
  EXPECT_EQ(ra.availableVersion, "2.0");
  EXPECT_EQ(ra.protocol, "portable-v1");
  EXPECT_FALSE(ra.updateSkipped || ra.canRollback || ra.localOnly || ra.requiresDisc);
  EXPECT_EQ(ra.title, a.title);
  EXPECT_EQ(ra.archiveSize, a.archiveSize);

  EXPECT_EQ(shown.games[1].status, "installed");
  EXPECT_EQ(shown.games[1].availableVersion, "2.0");
  EXPECT_FALSE(shown.games[1].updateSkipped);

  const GameView& rc = shown.games[2];
  EXPECT_EQ(rc.status, "update-available");
  EXPECT_TRUE(rc.updateSkipped);
  EXPECT_TRUE(rc.canRollback);
  EXPECT_EQ(rc.installedVersion, "1.0");
  EXPECT_EQ(rc.installedDigest, c_old.archiveSha256);
  EXPECT_EQ(rc.changelog, c_new.changelog);  // the catalog's release is shown

  const GameView& rd = shown.games[3];
  EXPECT_EQ(rd.status, "running");
  EXPECT_TRUE(rd.updateSkipped);
  EXPECT_FALSE(rd.canRollback);

  EXPECT_EQ(shown.games[4].status, "not-installed");
  EXPECT_TRUE(shown.games[4].canRollback);

  const GameView& rf = shown.games[5];  // outside the catalog, approved
  EXPECT_EQ(rf.status, "installed");
  EXPECT_EQ(rf.availableVersion, std::nullopt);
  EXPECT_EQ(rf.protocol, "portable-v1");

  running_d.stop();
  const records::StateView later = view();
  EXPECT_EQ(later.games[3].status, "update-available");
  EXPECT_EQ(later.dataRoot, fixture_.root().string());
  EXPECT_EQ(later.settings, fixture_.engine().state().lock()->settings);
}

TEST_F(StateViewTest, InstalledGamesOutsideTheCatalogNeedTheirApprovalAndMatchingId) {
  const Release approved = release("kept", "1.0"), unapproved = release("lost", "1.0"),
                other = release("other", "1.0");
  install("kept", approved);
  approve(approved);
  install("lost", unapproved);
  install("alias", other);  // key differs from the record's id
  approve(other);
  EXPECT_EQ(ids(view()), (std::vector<std::string>{"kept"}));
  // Leaving out a row is no error: the view still builds and last_error stays empty.
  EXPECT_EQ(fixture_.engine().ui().lock()->last_error, std::nullopt);
}

TEST_F(StateViewTest, RowsComeInAscendingByteOrder) {
  hold_catalog({release("ab", "1"), release("a_b", "1"), release("a0", "1"), release("a.b", "1"),
                release("a-b", "1")},
               test_support::kExpiresAt);
  // After the shared "a" the bytes compare as 0x2D, 0x2E, 0x30, 0x5F and 0x62. The catalog lists
  // the games in another order, so the view must sort them.
  EXPECT_EQ(ids(view()), (std::vector<std::string>{"a-b", "a.b", "a0", "a_b", "ab"}));
}

TEST_F(StateViewTest, ACatalogCountsOnlyWhileItsExpiryLiesAfterNow) {
  const Release game = release("game", "1");
  hold_catalog({game}, "2030-01-01T00:00:00Z");  // exactly the fixture's now
  // The comparison is strict: an expiry equal to now drops the catalog, one second later keeps it.
  // An unreadable date drops it too, without failing the view.
  EXPECT_TRUE(view().games.empty());
  hold_catalog({game}, "2030-01-01T00:00:01Z");
  EXPECT_EQ(view().games.size(), 1u);
  hold_catalog({game}, "not a date");
  EXPECT_TRUE(view().games.empty());
  // An expired catalog leaves installed games shown from their own record.
  install("game", game);
  approve(game);
  // Version 2 expired one second before now, so it must show neither as available nor as an
  // update.
  hold_catalog({release("game", "2")}, "2029-12-31T23:59:59Z");
  const records::StateView shown = view();
  ASSERT_EQ(shown.games.size(), 1u);
  EXPECT_EQ(shown.games[0].status, "installed");
  EXPECT_EQ(shown.games[0].availableVersion, std::nullopt);
}

TEST_F(StateViewTest, CopiesTheInterfaceStateUnchanged) {
  {
    // The inner block releases the ui lock before view() reads the same state.
    auto ui = fixture_.engine().ui().lock();
    ui->download = records::DownloadProgress{
        .gameId = "x", .phase = "failed", .received = 3, .total = 9, .message = "Boom"};
    ui->last_check = "2030-01-01T00:00:00+00:00";
    ui->last_error = "Boom";
  }
  const records::StateView shown = view();
  EXPECT_EQ(shown.download, fixture_.engine().ui().lock()->download);
  EXPECT_EQ(shown.lastCheck, "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(shown.lastError, "Boom");
}

TEST_F(StateViewTest, ALinkedGameFolderFailsTheWholeView) {
  hold_catalog({release("game", "1")}, test_support::kExpiresAt);
  fs::create_directory(fixture_.root() / "elsewhere");
  // The link sits where the game's own folder would be. The game is only offered, not installed,
  // yet the build returns an error instead of dropping the row.
  fs::create_directory_symlink(fixture_.root() / "elsewhere", fixture_.root() / "games/game");
  auto built = build_state_view(fixture_.engine());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Launcher paths may not traverse symbolic links or junctions");
}

}  // namespace
}  // namespace vantmoor::engine
