// A rename that took effect is reported as such when only the folder sync
// after it fails (kNotDurable), unlike a failed rename. A failed fsync is
// final at once; only an open of the folder that failed for want of a
// descriptor or memory is tried again.
#ifdef VANTMOOR_TESTING

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

// One injected failure and what the caller must see after it, applied to both rename functions.
struct RenameCase {
  const char* name;
  // Empty stands for the fault point of the rename under test, which differs between the two
  // functions.
  const char* point;
  FaultAction action;
  int error_number;
  bool ok;
  // True only together with a false ok: the call failed, yet the file already stands at its new
  // path.
  bool not_durable;
  bool renamed;
};

TEST(RenameSync, ARenameWhoseSyncFailsSaysItTookEffect) {
  // Failing once or each time tells a retry from a final failure. EMFILE once ends in success, as
  // the second open gets through; EMFILE each time ends as not durable. EIO from the sync and
  // EACCES from the open fail even when armed once, so neither may be retried.
  const RenameCase cases[] = {
      {"fsync fails once", "fs.sync_directory", FaultAction::kFailOnce, EIO, false, true, true},
      {"fsync fails", "fs.sync_directory", FaultAction::kFail, EIO, false, true, true},
      {"open out of descriptors once", "fs.open_directory_for_sync", FaultAction::kFailOnce, EMFILE,
       true, false, true},
      {"open out of memory once", "fs.open_directory_for_sync", FaultAction::kFailOnce, ENOMEM,
       true, false, true},
      {"open interrupted once", "fs.open_directory_for_sync", FaultAction::kFailOnce, EINTR, true,
       false, true},
      {"open out of descriptors", "fs.open_directory_for_sync", FaultAction::kFail, EMFILE, false,
       true, true},
      {"open refused once", "fs.open_directory_for_sync", FaultAction::kFailOnce, EACCES, false,
       true, true},
      {"rename fails", "", FaultAction::kFail, EIO, false, false, false},
  };
  using Rename = std::function<Result<void>(const fs::path&, const fs::path&)>;
  const std::pair<const char*, Rename> renames[] = {{"fs.replace_file", replace_file},
                                                    {"fs.move_directory", move_directory}};
  for (const auto& [rename_point, rename] : renames) {
    for (const RenameCase& c : cases) {
      // A fresh folder for each case, since a rename that took effect has moved the source away.
      test_support::TempDir dir;
      const fs::path from = dir.path() / "from";
      const fs::path to = dir.path() / "sub" / "to";
      test_support::write_file(from, "bytes");
      fs::create_directory(dir.path() / "sub");
      arm_fault_point(*c.point != '\0' ? c.point : rename_point, c.action, 0, c.error_number);
      auto renamed = rename(from, to);
      // Disarmed before the checks, so a fault that keeps firing cannot carry over to the next
      // case.
      disarm_fault_points();
      SCOPED_TRACE(std::string(rename_point) + ": " + c.name);
      EXPECT_EQ(renamed.ok(), c.ok);
      // The failure is looked at only when there is one; a success counts as durable.
      EXPECT_EQ(!renamed.ok() && renamed.failure().is_not_durable(), c.not_durable);
      EXPECT_EQ(fs::exists(to), c.renamed);
      // The bytes must stand at exactly one of the two paths, so this is the opposite of the check
      // on the target.
      EXPECT_EQ(fs::exists(from), !c.renamed);
    }
  }
}

TEST(RenameSync, AFolderSyncTriesAgainOnlyAPassingFailureToOpen) {
  test_support::TempDir dir;
  struct SyncCase {
    const char* point;
    int error_number;
    bool ok;
  } const cases[] = {{"fs.sync_directory", EIO, false},
                     {"fs.open_directory_for_sync", EMFILE, true},
                     {"fs.open_directory_for_sync", EACCES, false}};
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.error_number));
    // As the fault fires once, success here means that a second attempt was made.
    arm_fault_point(c.point, FaultAction::kFailOnce, 0, c.error_number);
    auto synced = sync_directory(dir.path());
    disarm_fault_points();
    EXPECT_EQ(synced.ok(), c.ok);
  }
}

}  // namespace
}  // namespace vantmoor::platform

#endif  // VANTMOOR_TESTING
