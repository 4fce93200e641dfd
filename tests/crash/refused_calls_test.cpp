// Refused system calls at the state-changing steps of install, repair,
// rollback, uninstall and of the recovery itself: a failed rename, a failed
// fsync, a full disk. The operation answers its message, and the next open
// settles whatever it left: the game is as before or as after, whatever is
// installed verifies, no leftover remains and the save file is intact.
#ifdef VANTMOOR_TESTING

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/feed_check.h"
#include "engine/save_settings.h"
#include "engine/verify_game.h"
#include "engine/verify_installed.h"
#include "platform/fault_point.h"
#include "records/record_copy.h"
#include "records/record_io.h"
#include "support/installed_game_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using platform::FaultAction;
using records::Installed;
using test_support::installed_record;
using test_support::InstalledGameFixture;

using Operation = test_support::InstalledGameFixture::QuestOperation;
// Names which of the fixture's two expected records must hold once the next open has settled
// things. Rows marked kBefore go one step further: the operation is run again without faults and
// must then reach kAfter, so a refusal may not block a later attempt.
enum class Outcome { kBefore, kAfter };

// One fault to arm, passed field by field to platform::arm_fault_point. With the defaults,
// {"fs.sync"} alone means that the first hit and those after it fail with EIO. {"fs.create_file",
// FaultAction::kFail, 3, ENOSPC} lets three creations through and refuses from the fourth on.
struct Arm {
  const char* point;
  FaultAction action = FaultAction::kFail;
  // Counts hits of this point alone, from the moment of arming. A new call to the same point
  // earlier in an operation shifts the step that a row refuses, so such a change means recounting
  // the rows.
  int hits_to_pass = 0;
  // The default matches the text in kIo; a row that sets another number needs the matching text in
  // its message.
  int error_number = EIO;
};

// Rows are filled by position, so the order of these fields matters to each entry in the table
// below. The last two have defaults because few rows refuse the recovery as well.
struct RefusedRow {
  // Becomes the suffix of the test's name, which GoogleTest requires to be unique within the suite
  // and made of letters, digits and underscores.
  const char* name;
  Operation operation;
  // Armed together before the operation starts, each with its own count. Two arms describe a
  // double failure, such as a state write that is refused and then a move back that is refused
  // too.
  std::vector<Arm> arms;
  std::string message;
  Outcome outcome;
  // Armed for the first reopen, which must fail with `open_message`.
  std::optional<Arm> open_arm = std::nullopt;
  // Compared only when open_arm is set.
  std::string open_message = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the row type. Without it a failure would print the row as raw bytes.
void PrintTo(const RefusedRow& row, std::ostream* out) {
  *out << row.name;
}

// The messages are compared as whole strings, so these must match the system's wording for EIO (5)
// and ENOSPC (28) exactly.
const std::string kIo = "Input/output error (os error 5)";
const std::string kFull = "No space left on device (os error 28)";

// Prepares the game for the row's operation and keeps the two records it may end with. The test
// compares against before_ right after the refusal, and expect_settled compares against either one
// after the reopen.
class RefusedCallsTest : public ::testing::TestWithParam<RefusedRow> {
 protected:
  // Sets the starting point and both expected records before anything is armed, so that the
  // preparation uses up no hits and is not itself refused.
  void SetUp() override {
    const Operation operation = GetParam().operation;
    // Install starts from v1 alone and so passes false; the other operations need v2 installed
    // with v1 as its previous version, as their before_ records show.
    fixture_.emplace(operation != Operation::kInstall);
    const records::Release& v1 = fixture_->quest_v1.release;
    const records::Release& v2 = fixture_->quest_v2.release;
    switch (operation) {
      case Operation::kInstall:
        fixture_->offer(2, {fixture_->quest_v2, fixture_->ember});
        before_ = installed_record(v1, std::nullopt);
        after_ = installed_record(v2, v1);
        break;
      case Operation::kRepair:
        test_support::write_file(fixture_->repair_target(), "damaged");
        // A repair changes files and not the record, so both sides are equal here. The bytes of
        // the repair target are what tells the outcomes apart in expect_settled.
        before_ = after_ = installed_record(v2, v1);
        break;
      case Operation::kRollback:
        before_ = installed_record(v2, v1);
        after_ = installed_record(v1, v2);
        // Going back swaps the two versions and also marks the digest of the release just left as
        // skipped; a comparison without it would fail after a successful rollback.
        after_->skippedDigest = v2.archiveSha256;
        break;
      case Operation::kUninstall:
        // after_ is left empty on purpose: an empty optional stands for a game that is not
        // installed.
        before_ = installed_record(v2, v1);
        break;
    }
  }
  // Armed points are not part of the fixture object and would carry over into the next test.
  // TearDown also runs before the members are destroyed, so the fixture's own cleanup meets no
  // armed fault.
  void TearDown() override { platform::disarm_fault_points(); }

  // Adds one fault to those already armed; rows with two arms rely on the second call leaving the
  // first in place.
  static void arm(const Arm& arm) {
    platform::arm_fault_point(arm.point, arm.action, arm.hits_to_pass, arm.error_number);
  }

  Result<void> run(Operation operation) { return fixture_->run_on_quest(operation); }

  // Checks the game at rest, after a reopen or after an operation that succeeded. The record picks
  // how the files are judged: no record means no versions folder, an undone repair means the
  // damaged bytes are still there, and otherwise the installed version must verify.
  void expect_settled(Outcome outcome) {
    EXPECT_EQ(fixture_->leftovers(), std::vector<std::string>{});
    // Holds for the uninstall rows too: removing the game must leave the player's save byte for
    // byte as it was.
    EXPECT_EQ(test_support::read_file(fixture_->save_file()), InstalledGameFixture::save_bytes());
    EXPECT_EQ(fixture_->installed("quest"), outcome == Outcome::kBefore ? before_ : after_);
    std::optional<Installed> quest = fixture_->installed("quest");
    if (!quest) {
      EXPECT_FALSE(fs::exists(fixture_->versions("quest")));
    } else if (GetParam().operation == Operation::kRepair && outcome == Outcome::kBefore) {
      // Verification would rightly fail on the damaged version, so the old bytes are read instead.
      // Finding them shows that the folder which had been set aside is back in its place.
      EXPECT_EQ(test_support::read_file(fixture_->repair_target()), "damaged");
    } else {
      auto verified = engine::verify_game_task(fixture_->engine(), "quest");
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(verified) << verified.error();
    }
    // The previous version is what a rollback would return to, so it must be whole as well, even
    // while the current one is still damaged. Install rows that end in kBefore have no previous
    // version and skip this.
    if (quest && quest->previous) {
      auto previous = engine::verify_installed_version(fixture_->engine(), *quest->previous);
      EXPECT_TRUE(previous) << previous.error();
    }
    // The other installed game is no part of the operation, so neither the refusal nor the
    // recovery may touch it.
    EXPECT_TRUE(engine::verify_game_task(fixture_->engine(), "ember"));
  }

  // Optional because its constructor argument depends on the row and is known in SetUp.
  std::optional<InstalledGameFixture> fixture_;
  // The record of quest expected for kBefore and, below, for kAfter. Both describe the record
  // alone; the files on disk are checked separately.
  std::optional<Installed> before_;
  std::optional<Installed> after_;
};

// Goes through refusal, reopen and, for kBefore rows, a second attempt. The order matters: memory
// and state.json are compared before the reopen, since the recovery could otherwise hide a wrong
// state left by the operation.
TEST_P(RefusedCallsTest, TheOperationReportsAndTheNextOpenSettles) {
  const RefusedRow& row = GetParam();
  // Taken before arming, as the reference for a state file that must not change by a single byte.
  const std::string state = fixture_->state_bytes();
  for (const Arm& a : row.arms)
    arm(a);
  auto refused = run(row.operation);
  // Disarmed before any check, because the checks and the reopen use the same file functions and
  // would be refused too under kFail.
  platform::disarm_fault_points();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), row.message);
  // Limited to kBefore rows. Files may still be out of place at this point, as when the move back
  // was refused, but the state must already be the former one, since the next open settles the
  // files by it. In kAfter rows the new state was saved before the deletion failed.
  if (row.outcome == Outcome::kBefore) {
    // A failed save leaves memory and disk as they were.
    EXPECT_EQ(fixture_->installed("quest"), before_);
    EXPECT_EQ(fixture_->state_bytes(), state);
  }

  // Refuses the recovery once as well. The failed open must answer its message and must not lose
  // anything the following open needs, which the unarmed reopen below then proves.
  if (row.open_arm) {
    arm(*row.open_arm);
    auto stopped = fixture_->base().reopen_engine();
    platform::disarm_fault_points();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), row.open_message);
  }
  auto reopened = fixture_->base().reopen_engine();
  ASSERT_TRUE(reopened) << reopened.error();
  expect_settled(row.outcome);

  // There is no reopen after the second attempt, so a successful operation has to clear its own
  // leftovers for expect_settled to pass.
  if (row.outcome == Outcome::kBefore) {
    auto again = run(row.operation);
    ASSERT_TRUE(again) << again.error();
    expect_settled(Outcome::kAfter);
  }
}

// The counts choose the step. In RepairMoveInFails the first move (setting aside) passes, the
// second (moving in) fails once and the move back works, so the answer names the move in.
// RepairMoveInAndMoveBackFail uses kFail with the same count: the move back fails too, the answer
// comes from the recovery, and the next open has to bring the damaged version back. Rows that
// refuse fs.remove_tree end in kAfter, because by then the new state is in force and just the
// clearing away is missing.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, RefusedCallsTest,
    ::testing::Values(RefusedRow{"InstallDiskFullDuringDownload",
                                 Operation::kInstall,
                                 {{"fs.stream_append", FaultAction::kFail, 1, ENOSPC}},
                                 "Cannot write download: " + kFull,
                                 Outcome::kBefore},
                      RefusedRow{"InstallDiskFullDuringExtraction",
                                 Operation::kInstall,
                                 {{"fs.write", FaultAction::kFail, 1, ENOSPC}},
                                 kFull,
                                 Outcome::kBefore},
                      RefusedRow{"InstallFinalRenameFails",
                                 Operation::kInstall,
                                 {{"fs.move_directory", FaultAction::kFailOnce}},
                                 "Cannot finalize the new version: " + kIo,
                                 Outcome::kBefore},
                      // The extraction creates three plain files first; then the approval record.
                      RefusedRow{"InstallApprovalRecordDiskFull",
                                 Operation::kInstall,
                                 {{"fs.create_file", FaultAction::kFail, 3, ENOSPC}},
                                 "Cannot write launcher state: " + kFull,
                                 Outcome::kBefore},
                      RefusedRow{"InstallStateRenameFails",
                                 Operation::kInstall,
                                 {{"fs.replace_file", FaultAction::kFail, 1}},
                                 "Cannot commit launcher state: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"RepairDiskFullDuringExtraction",
                                 Operation::kRepair,
                                 {{"fs.write", FaultAction::kFail, 1, ENOSPC}},
                                 kFull,
                                 Outcome::kBefore},
                      RefusedRow{"RepairSetAsideRenameFails",
                                 Operation::kRepair,
                                 {{"fs.move_directory", FaultAction::kFailOnce}},
                                 "Cannot set aside damaged version: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"RepairMoveInFails",
                                 Operation::kRepair,
                                 {{"fs.move_directory", FaultAction::kFailOnce, 1}},
                                 "Cannot install repaired version: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"RepairMoveInAndMoveBackFail",
                                 Operation::kRepair,
                                 {{"fs.move_directory", FaultAction::kFail, 1}},
                                 "Cannot recover interrupted repair: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"RepairSetAsideDeletionFails",
                                 Operation::kRepair,
                                 {{"fs.remove_tree"}},
                                 "Cannot clear interrupted staging files: " + kIo,
                                 Outcome::kAfter},
                      RefusedRow{"RollbackStateSyncFails",
                                 Operation::kRollback,
                                 {{"fs.sync"}},
                                 "Cannot persist launcher state: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"RollbackDiskFull",
                                 Operation::kRollback,
                                 {{"fs.write", FaultAction::kFail, 0, ENOSPC}},
                                 "Cannot persist launcher state: " + kFull,
                                 Outcome::kBefore},
                      RefusedRow{"UninstallSetAsideRenameFails",
                                 Operation::kUninstall,
                                 {{"fs.move_directory", FaultAction::kFailOnce}},
                                 "Cannot set aside game files: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"UninstallStateSyncFails",
                                 Operation::kUninstall,
                                 {{"fs.sync"}},
                                 "Cannot persist launcher state: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"UninstallSaveAndMoveBackFail",
                                 Operation::kUninstall,
                                 {{"fs.write", FaultAction::kFail, 0, ENOSPC},
                                  {"fs.move_directory", FaultAction::kFail, 1}},
                                 "Cannot restore interrupted uninstall: " + kIo,
                                 Outcome::kBefore},
                      RefusedRow{"UninstallDeletionFails",
                                 Operation::kUninstall,
                                 {{"fs.remove_tree"}},
                                 "Cannot clear interrupted staging files: " + kIo,
                                 Outcome::kAfter},
                      RefusedRow{"RecoveryDeletionFailsToo",
                                 Operation::kUninstall,
                                 {{"fs.remove_tree"}},
                                 "Cannot clear interrupted staging files: " + kIo,
                                 Outcome::kAfter,
                                 Arm{"fs.remove_tree"},
                                 "Cannot clear interrupted staging files: " + kIo},
                      RefusedRow{"RecoveryMoveBackFails",
                                 Operation::kUninstall,
                                 {{"fs.write", FaultAction::kFail, 0, ENOSPC},
                                  {"fs.move_directory", FaultAction::kFail, 1}},
                                 "Cannot restore interrupted uninstall: " + kIo,
                                 Outcome::kBefore,
                                 Arm{"fs.move_directory"},
                                 "Cannot restore interrupted uninstall: " + kIo}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// A rename that took effect while the folder sync after it failed. A failed
// fsync is final at once (only a folder that could not be opened for want of
// a descriptor or memory is tried again), and the step undoes its rename
// before answering (state.json is written back with the former state; a
// moved folder is moved back). Where the undoing cannot take effect, the
// engine follows the disk instead: the new state is kept, the moved folder
// stays and the operation goes on. Either way the engine answers only what
// the disk holds: the state it keeps equals state.json at once and after a
// reopen, a later save brings nothing back, and no set-aside folder is left
// for the next open to guess about.
enum class Step { kInstall, kRepair, kRollback, kUninstall, kSettings, kCheck };

// Message and outcome are set separately because an error does not imply the former state: when
// the undoing fails as well, a row can expect kCommitFailed together with kAfter. Rows with an
// empty message all expect kAfter.
struct HalfDoneRow {
  const char* name;
  Step step;
  std::vector<Arm> arms;
  std::string message;  // empty: the operation completes
  Outcome outcome;
};

// The fsync of the folder sync after `earlier` others fails (kFail: and of
// every later one).
Arm fsync_fails(FaultAction action, int earlier) {
  // The error number stays at EIO, which kIo spells out. For example,
  // fsync_fails(FaultAction::kFailOnce, 1) passes the first folder sync and fails the second,
  // while the sync that follows the undoing works again. With kFail that one is refused too, yet
  // the undoing rename itself still takes effect, so those rows expect kBefore.
  return Arm{"fs.sync_directory", action, earlier};
}

// The first open of the folder for the sync after `earlier` others fails once.
Arm sync_open_fails_once(int earlier, int error_number) {
  // Fails once so that the next try can succeed. The rows using it pass EMFILE, ENOMEM or EINTR
  // and expect the operation to complete, unlike those where the fsync itself is refused.
  return Arm{"fs.open_directory_for_sync", FaultAction::kFailOnce, earlier, error_number};
}

void PrintTo(const HalfDoneRow& row, std::ostream* out) {
  *out << row.name;
}

// Built from kIo during start-up, so it has to stay below kIo in this same file; constants of one
// file are initialised in the order they are written.
const std::string kCommitFailed = "Cannot commit launcher state: " + kIo;
// Must differ from the player name the fixture starts with, since expect_outcome takes equality
// with it as proof that the settings were changed.
constexpr const char* kPlayer = "Ash";

// Covers the gap between a rename and the sync that makes it durable. Unlike the suite above, it
// compares the engine's memory with state.json before any reopen, and it includes two steps, the
// settings and the feed check, that leave quest's record alone.
class HalfDoneCommitTest : public ::testing::TestWithParam<HalfDoneRow> {
 protected:
  void SetUp() override {
    const Step step = GetParam().step;
    fixture_.emplace(step != Step::kInstall);
    const records::Release& v1 = fixture_->quest_v1.release;
    const records::Release& v2 = fixture_->quest_v2.release;
    // The common case: v2 installed over v1, with the record unchanged by the step. The cases
    // below replace just the side that differs, so install keeps this after_ and rollback keeps
    // this before_.
    before_ = after_ = installed_record(v2, v1);
    switch (step) {
      case Step::kInstall:
        fixture_->offer(2, {fixture_->quest_v2, fixture_->ember});
        before_ = installed_record(v1, std::nullopt);
        break;
      case Step::kRepair:
        test_support::write_file(fixture_->repair_target(), "damaged");
        break;
      case Step::kRollback:
        after_ = installed_record(v1, v2);
        after_->skippedDigest = v2.archiveSha256;
        break;
      case Step::kUninstall:
        after_ = std::nullopt;
        break;
      case Step::kSettings:
      case Step::kCheck:
        // Publishes sequence 3 with the same releases while the engine still holds sequence 2. A
        // check thus moves the catalog and the highest sequence but not the record of quest. The
        // settings step never fetches it.
        fixture_->base().publish("stable", 3, {v2, fixture_->ember.release});
        break;
    }
  }
  void TearDown() override { platform::disarm_fault_points(); }

  Result<void> run(Step step) {
    // Fetched anew on each call, because the test reopens the engine between the first run and the
    // second.
    engine::Engine& engine = fixture_->engine();
    switch (step) {
      case Step::kInstall:
        return fixture_->run_on_quest(Operation::kInstall);
      case Step::kRepair:
        return fixture_->run_on_quest(Operation::kRepair);
      case Step::kRollback:
        return fixture_->run_on_quest(Operation::kRollback);
      case Step::kUninstall:
        return fixture_->run_on_quest(Operation::kUninstall);
      case Step::kSettings: {
        // Starts from a copy of the current settings so that the player name is the one
        // difference. The lock is a temporary that ends with this statement, so it is not held
        // while the task below saves.
        records::Settings settings = records::clone_settings(engine.state().lock()->settings);
        settings.playerName = kPlayer;
        // Passes an error on and drops any value, which brings the tasks' different result types
        // down to the Result<void> the test works with.
        RETURN_IF_ERROR(engine::save_settings_task(engine, std::move(settings)));
        return success();
      }
      case Step::kCheck:
        RETURN_IF_ERROR(engine::check_updates_task(engine));
        return success();
    }
    return success();
  }

  // The engine's persistent state in the form state.json holds it.
  std::string held_state() {
    std::string json;
    // Serialised while the lock is held, so the text shows one consistent state. The test compares
    // it byte for byte with state_bytes().
    records::serialize_persistent_state(*fixture_->engine().state().lock(), json);
    return json;
  }

  std::optional<std::uint64_t> held_catalog_sequence() {
    // The handle is copied under the lock and read after the lock is released. An engine that
    // holds no catalog gives an empty result, which the test can still compare before and after
    // the reopen.
    const engine::SharedCatalog catalog = fixture_->engine().ui().lock()->catalog;
    if (!catalog)
      return std::nullopt;
    return catalog->manifest.sequence;
  }

  // Folders set aside by an operation that has not finished.
  std::vector<std::string> set_aside_folders() const {
    std::vector<std::string> found;
    for (const std::string& leftover : fixture_->leftovers()) {
      // Staging folders are left out because they may wait for the next open to be cleared.
      // Whatever else is left over counts as a set-aside folder, which must not exist once the
      // operation has answered.
      if (leftover.find("/.stage-") == std::string::npos)
        found.push_back(leftover);
    }
    return found;
  }

  // Runs before the reopen, after it and after the second attempt, so it checks only what must
  // hold at all three moments. Leftovers are checked by the test itself, as staging files are
  // still allowed at the first of them.
  void expect_outcome(Outcome outcome) {
    const HalfDoneRow& row = GetParam();
    EXPECT_EQ(fixture_->installed("quest"), outcome == Outcome::kBefore ? before_ : after_);
    std::optional<Installed> quest = fixture_->installed("quest");
    if (!quest) {
      EXPECT_FALSE(fs::exists(fixture_->versions("quest")));
    } else if (row.step == Step::kRepair && outcome == Outcome::kBefore) {
      // Checked before reading, as the folder may still be missing if the move back went wrong.
      // ASSERT leaves only this function; the test goes on after the call.
      ASSERT_TRUE(fs::exists(fixture_->repair_target()));
      EXPECT_EQ(test_support::read_file(fixture_->repair_target()), "damaged");
    } else {
      auto verified = engine::verify_game_task(fixture_->engine(), "quest");
      EXPECT_TRUE(verified) << verified.error();
    }
    const bool changed = outcome == Outcome::kAfter;
    if (row.step == Step::kSettings) {
      // Both directions count: with kAfter the name must be kPlayer, with kBefore it must not be.
      EXPECT_EQ(fixture_->engine().state().lock()->settings.playerName == kPlayer, changed);
    }
    if (row.step == Step::kCheck) {
      // The catalog and the highest sequence are saved in separate files but must move together: 3
      // and 3 after a completed check, 2 and 2 after an undone one. A mixed pair would mean that
      // just one of the two was undone.
      EXPECT_EQ(held_catalog_sequence(), changed ? 3u : 2u);
      EXPECT_EQ(fixture_->engine().state().lock()->highestSequences.at("stable"),
                changed ? 3u : 2u);
    }
    EXPECT_EQ(test_support::read_file(fixture_->save_file()), InstalledGameFixture::save_bytes());
  }

  // Same roles as in the suite above; after_ is emptied for uninstall alone.
  std::optional<InstalledGameFixture> fixture_;
  std::optional<Installed> before_;
  std::optional<Installed> after_;
};

// Compares memory and disk at three points: at the answer, after a further save and after a
// reopen. All three must give the same bytes, whether the step was undone or kept.
TEST_P(HalfDoneCommitTest, MemoryEqualsDiskAfterTheAnswer) {
  const HalfDoneRow& row = GetParam();
  for (const Arm& a : row.arms)
    platform::arm_fault_point(a.point, a.action, a.hits_to_pass, a.error_number);
  auto answered = run(row.step);
  platform::disarm_fault_points();
  if (row.message.empty()) {
    ASSERT_TRUE(answered) << answered.error();
  } else {
    // The conditional avoids calling error() on a success, and an unexpected success shows up as
    // the word "success" next to the expected message.
    EXPECT_EQ(answered ? std::string("success") : answered.error(), row.message);
  }

  // What the engine holds is what the disk holds, with nothing half moved.
  const std::string held = held_state();
  // Kept apart from held because the catalog has its own file; the reopen must load the same
  // sequence again.
  const std::optional<std::uint64_t> catalog = held_catalog_sequence();
  // The central check: had the undoing changed only memory or only the disk, these two would
  // differ here, before any recovery could bring them together.
  EXPECT_EQ(fixture_->state_bytes(), held);
  EXPECT_EQ(set_aside_folders(), std::vector<std::string>{});
  expect_outcome(row.outcome);

  // A later save writes what is held, which brings nothing back.
  records::Settings settings = records::clone_settings(fixture_->engine().state().lock()->settings);
  // Saves the settings unchanged, which writes the whole state again. If memory still held a state
  // the disk had given up, this save would bring it back, and the comparison below would show it.
  auto saved = engine::save_settings_task(fixture_->engine(), std::move(settings));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fixture_->state_bytes(), held);

  // A reopen reads exactly that state and settles what an operation left.
  auto reopened = fixture_->base().reopen_engine();
  ASSERT_TRUE(reopened) << reopened.error();
  // The recovery may clear files but must not alter the saved state; the former or new state
  // chosen at the answer is final.
  EXPECT_EQ(held_state(), held);
  EXPECT_EQ(held_catalog_sequence(), catalog);
  // Stricter than the check before the reopen: staging folders must be gone now as well.
  EXPECT_EQ(fixture_->leftovers(), std::vector<std::string>{});
  expect_outcome(row.outcome);
  EXPECT_TRUE(engine::verify_game_task(fixture_->engine(), "ember"));

  // A step that was undone must be repeatable from where it left things. For the feed check,
  // sequence 3 is still published, so the second run can take it up.
  if (row.outcome == Outcome::kBefore) {
    auto again = run(row.step);
    ASSERT_TRUE(again) << again.error();
    expect_outcome(Outcome::kAfter);
  }
}

// The counts follow the order of the syncs. In InstallStateSyncFailsOnceAndRestoreRenameFails two
// syncs pass and the third, for state.json, fails; two replace_file calls pass and the third,
// which would bring the former state back, fails. The new state therefore stays on disk, memory
// keeps it too, and the row expects an error together with kAfter. Uninstall has no approval
// record, so its state.json sync is the second and is reached with a count of 1.
INSTANTIATE_TEST_SUITE_P(
    EverySync, HalfDoneCommitTest,
    ::testing::Values(
        // Install: the finalising move (1st sync), the approval record (2nd), state.json (3rd).
        HalfDoneRow{"InstallFinalizeSyncFailsOnce",
                    Step::kInstall,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    "Cannot finalize the new version: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"InstallFinalizeSyncOpenOutOfDescriptorsOnce",
                    Step::kInstall,
                    {sync_open_fails_once(0, EMFILE)},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"InstallFinalizeSyncFailsAndMoveBackFails",
                    Step::kInstall,
                    {fsync_fails(FaultAction::kFailOnce, 0),
                     {"fs.move_directory", FaultAction::kFailOnce, 1}},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"InstallApprovalSyncFailsOnce",
                    Step::kInstall,
                    {fsync_fails(FaultAction::kFailOnce, 1)},
                    kCommitFailed,
                    Outcome::kBefore},
        HalfDoneRow{"InstallApprovalSyncOpenOutOfMemoryOnce",
                    Step::kInstall,
                    {sync_open_fails_once(1, ENOMEM)},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"InstallStateSyncFails",
                    Step::kInstall,
                    {fsync_fails(FaultAction::kFail, 2)},
                    kCommitFailed,
                    Outcome::kBefore},
        // state.json's rename is the 2nd replace_file, the former state's the 3rd.
        HalfDoneRow{"InstallStateSyncFailsOnceAndRestoreRenameFails",
                    Step::kInstall,
                    {fsync_fails(FaultAction::kFailOnce, 2),
                     {"fs.replace_file", FaultAction::kFailOnce, 2}},
                    kCommitFailed,
                    Outcome::kAfter},
        HalfDoneRow{"RollbackStateSyncFails",
                    Step::kRollback,
                    {fsync_fails(FaultAction::kFail, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        HalfDoneRow{"RollbackStateSyncFailsOnce",
                    Step::kRollback,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        // The former state's write (the 2nd) finds the disk full.
        HalfDoneRow{"RollbackStateSyncFailsOnceAndRestoreWriteFails",
                    Step::kRollback,
                    {fsync_fails(FaultAction::kFailOnce, 0),
                     {"fs.write", FaultAction::kFailOnce, 1, ENOSPC}},
                    kCommitFailed,
                    Outcome::kAfter},
        // Uninstall: the set-aside move (1st sync), state.json (2nd).
        HalfDoneRow{"UninstallSetAsideSyncFailsOnce",
                    Step::kUninstall,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    "Cannot set aside game files: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"UninstallSetAsideSyncOpenInterruptedOnce",
                    Step::kUninstall,
                    {sync_open_fails_once(0, EINTR)},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"UninstallSetAsideSyncFailsAndMoveBackFails",
                    Step::kUninstall,
                    {fsync_fails(FaultAction::kFailOnce, 0),
                     {"fs.move_directory", FaultAction::kFailOnce, 1}},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"UninstallSetAsideSyncFails",
                    Step::kUninstall,
                    {fsync_fails(FaultAction::kFail, 0)},
                    "Cannot set aside game files: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"UninstallStateSyncFails",
                    Step::kUninstall,
                    {fsync_fails(FaultAction::kFail, 1)},
                    kCommitFailed,
                    Outcome::kBefore},
        HalfDoneRow{"SettingsStateSyncFails",
                    Step::kSettings,
                    {fsync_fails(FaultAction::kFail, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        HalfDoneRow{"SettingsStateSyncFailsOnce",
                    Step::kSettings,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        // The former state's rename is the 2nd replace_file.
        HalfDoneRow{"SettingsStateSyncFailsOnceAndRestoreRenameFails",
                    Step::kSettings,
                    {fsync_fails(FaultAction::kFailOnce, 0),
                     {"fs.replace_file", FaultAction::kFailOnce, 1}},
                    kCommitFailed,
                    Outcome::kAfter},
        // The feed check: the catalog file (1st sync), state.json (2nd). An
        // unsynced catalog file fails the check and the former one goes back.
        HalfDoneRow{"CatalogSyncFailsOnce",
                    Step::kCheck,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        HalfDoneRow{"CatalogSyncFails",
                    Step::kCheck,
                    {fsync_fails(FaultAction::kFail, 0)},
                    kCommitFailed,
                    Outcome::kBefore},
        // Repair: the damaged folder set aside (1st sync), the fresh copy moved in (2nd).
        HalfDoneRow{"RepairSetAsideSyncFails",
                    Step::kRepair,
                    {fsync_fails(FaultAction::kFail, 0)},
                    "Cannot set aside damaged version: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"RepairSetAsideSyncFailsOnce",
                    Step::kRepair,
                    {fsync_fails(FaultAction::kFailOnce, 0)},
                    "Cannot set aside damaged version: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"RepairSetAsideSyncFailsAndMoveBackFails",
                    Step::kRepair,
                    {fsync_fails(FaultAction::kFailOnce, 0),
                     {"fs.move_directory", FaultAction::kFailOnce, 1}},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"RepairMoveInSyncFailsOnce",
                    Step::kRepair,
                    {fsync_fails(FaultAction::kFailOnce, 1)},
                    "Cannot install repaired version: " + kIo,
                    Outcome::kBefore},
        HalfDoneRow{"RepairMoveInSyncOpenOutOfDescriptorsOnce",
                    Step::kRepair,
                    {sync_open_fails_once(1, EMFILE)},
                    "",
                    Outcome::kAfter},
        HalfDoneRow{"RepairMoveInSyncFails",
                    Step::kRepair,
                    {fsync_fails(FaultAction::kFail, 1)},
                    "Cannot install repaired version: " + kIo,
                    Outcome::kBefore}),
    [](const ::testing::TestParamInfo<HalfDoneRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantmoor::maintenance

#endif  // VANTMOOR_TESTING
