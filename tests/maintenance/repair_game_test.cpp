/*
 * Runs repair_game_task against a fixture that has quest installed at its v2 release, and compares
 * the disk, the saved state and the in-memory progress record before and after. The cases go from
 * an intact version, through three kinds of damage, to refusals and a cancelled download. Damage
 * is written straight into the version folder, past the engine, so the task has to find it by
 * itself. Refusals are told apart by their error text, so a change of wording there breaks these
 * tests.
 */
#include "maintenance/repair_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/operation_guard.h"
#include "engine/verify_game.h"
#include "support/helper_process.h"
#include "support/installed_game_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::write_file;

class RepairTest : public ::testing::Test {
 protected:
  engine::Engine& engine() { return game_.engine(); }
  // Names the folder of v2 whatever the saved record says, which holds here because no test in
  // this suite changes the installed version.
  fs::path current() const { return game_.version("quest", game_.quest_v2.release); }
  // The count runs over the server's whole request log, so a single value means little; callers
  // compare the counts from before and after a step.
  std::size_t package_requests() {
    auto requests = game_.base().server().requests();
    const std::string path = game_.base().archive_path(game_.quest_v2.release);
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& request) { return request.path == path; });
  }
  // Returns a copy, so a test can compare it later without keeping hold of the shared UI state
  // while a task runs.
  std::optional<records::DownloadProgress> progress() { return engine().ui().lock()->download; }

  test_support::InstalledGameFixture game_;
};

TEST_F(RepairTest, AnIntactVersionAnswersAtOnce) {
  // Whatever record the fixture left is the baseline: a repair with nothing to do must not even
  // report itself as complete.
  const auto before = progress();
  const std::size_t requests = package_requests();
  auto view = repair_game_task(engine(), "quest");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(package_requests(), requests);
  EXPECT_EQ(progress(), before);
}

// Changed, missing and unapproved files are repaired alike; the records and
// every byte of state.json and the approval records stay.
TEST_F(RepairTest, RepairsWhateverDamageAndChangesNoRecord) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Damage> damages = {
      {"changed", [](const fs::path& v) { write_file(v / "readme.txt", "changed"); }},
      {"missing", [](const fs::path& v) { fs::remove(v / "assets" / "music.ogg"); }},
      {"unapproved", [](const fs::path& v) { write_file(v / "cheat.dll", "x"); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // The rows share one fixture, so the snapshots are taken anew each round, after the last
    // repair and before the next damage.
    const std::string state = game_.state_bytes();
    const auto approvals = folder_names(game_.root() / "approvals");
    const auto record = game_.installed("quest");
    const std::optional<std::string> last_error = engine().ui().lock()->last_error;
    damage.apply(current());
    // Shows that the damage is noticed at all; without this, the successful verification after the
    // repair would prove nothing.
    ASSERT_FALSE(engine::verify_game_task(engine(), "quest"));

    auto view = repair_game_task(engine(), "quest");
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(engine::verify_game_task(engine(), "quest"));
    EXPECT_EQ(read_file(current() / "readme.txt"), "second release");
    EXPECT_EQ(game_.state_bytes(), state);
    EXPECT_EQ(folder_names(game_.root() / "approvals"), approvals);
    EXPECT_EQ(game_.installed("quest"), record);
    EXPECT_EQ(engine().ui().lock()->last_error, last_error);
    EXPECT_EQ(game_.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(read_file(game_.save_file()), game_.save_bytes());
    const records::Release& release = game_.quest_v2.release;
    // The whole record is compared, so a message or phase left by an earlier operation fails the
    // test as well.
    EXPECT_EQ(progress(),
              (records::DownloadProgress{.gameId = "quest",
                                         .phase = "complete",
                                         .received = release.archiveSize,
                                         .total = release.archiveSize,
                                         .message = "Installed files repaired and verified"}));
  }
}

TEST_F(RepairTest, RefusalsChangeNothing) {
  // The damage stays for the whole test: a repair that went ahead despite a refusal would put
  // "second release" back, and expect_unchanged would see it.
  write_file(current() / "readme.txt", "changed");
  std::string state = game_.state_bytes();
  // Captures state by reference, so each call compares with the latest snapshot; the offers below
  // write state.json and need a new one.
  const auto expect_unchanged = [&] {
    EXPECT_EQ(read_file(current() / "readme.txt"), "changed");
    EXPECT_EQ(game_.state_bytes(), state);
    EXPECT_EQ(game_.leftovers(), std::vector<std::string>{});
  };

  {
    // The guard must go at the end of this block, or the cases after it would get the busy message
    // too.
    auto guard = engine::begin_operation(engine());
    ASSERT_TRUE(guard);
    auto busy = repair_game_task(engine(), "quest");
    EXPECT_EQ(busy.error(), "Another launcher operation is in progress");
  }
  EXPECT_EQ(repair_game_task(engine(), "nothing").error(), "Game is not installed");
  EXPECT_EQ(repair_game_task(engine(), ".hidden").error(), "Invalid game ID");
  {
    // The program's path lies under quest's diagnostics folder, and that is enough for quest to
    // count as running.
    test_support::HelperProcess running(game_.game("quest") / "diagnostics" / "runtime" / "q");
    EXPECT_EQ(repair_game_task(engine(), "quest").error(), "Close the game before repair");
  }
  expect_unchanged();

  // The publisher moved on to a release the installed one is not.
  game_.offer(3, {game_.quest_v1, game_.ember});
  state = game_.state_bytes();  // the check for updates saved the new sequence
  EXPECT_EQ(repair_game_task(engine(), "quest").error(),
            "This installed release is absent from the current signed catalog. Check for "
            "updates or restore your previous version.");
  game_.offer(4, {game_.quest_v2, game_.ember});
  state = game_.state_bytes();
  // The catalog is held but has expired since it was checked.
  game_.base().clock().set(std::chrono::sys_days{std::chrono::year{2031} / 1 / 1});
  // The fourth offer lists v2 again, so the moved clock is what stops this repair, not an absent
  // release.
  EXPECT_EQ(repair_game_task(engine(), "quest").error(),
            "Release manifest is expired or not yet valid; check the clock or contact the "
            "publisher");
  // The clock still stands in 2031, yet with no catalog held the repair asks for a check instead
  // of reporting an expiry.
  engine().ui().lock()->catalog.reset();
  EXPECT_EQ(repair_game_task(engine(), "quest").error(), "Check for approved releases first");
  expect_unchanged();
}

TEST_F(RepairTest, ACancelledDownloadEndsAsFailed) {
  write_file(current() / "readme.txt", "changed");
  // With no saved part of the archive the repair has to download, and the expected received count
  // starts from 0.
  fs::remove(game_.root() / "downloads" / (game_.quest_v2.release.archiveSha256 + ".part"));
  // The free-space check runs just before the download: the user cancels there.
  game_.base().set_free_space_probe([this]() -> Result<std::uint64_t> {
    engine().request_cancel();
    // 2 to the power of 50 bytes is far more than the archive needs, so the space check passes and
    // the cancel alone ends the download.
    return std::uint64_t{1} << 50;
  });
  auto cancelled = repair_game_task(engine(), "quest");
  ASSERT_FALSE(cancelled);
  const std::string paused = "Download paused. Resume to continue from the saved bytes.";
  EXPECT_EQ(cancelled.error(), paused);
  // The phase is "failed" although the text speaks of a pause; the record carries the same message
  // the task returns.
  EXPECT_EQ(progress(), (records::DownloadProgress{.gameId = "quest",
                                                   .phase = "failed",
                                                   .received = 0,
                                                   .total = game_.quest_v2.release.archiveSize,
                                                   .message = paused}));
  // The damaged file is still in place, so a repair does not touch the version before it has the
  // archive.
  EXPECT_EQ(read_file(current() / "readme.txt"), "changed");
}

}  // namespace
}  // namespace vantmoor::maintenance
