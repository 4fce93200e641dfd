// A rename that took effect is reported as such when only the folder sync
// after it fails: the sync is tried twice, and a failure that remains says
// the entry already has its new name (kNotDurable), unlike a failed rename.
#ifdef VANTMOOR_TESTING

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

struct RenameCase {
  const char* name;
  const char* point;
  FaultAction action;
  bool ok;
  bool not_durable;
  bool renamed;
};

TEST(RenameSync, ARenameWhoseSyncFailsSaysItTookEffect) {
  const RenameCase cases[] = {
      {"sync fails once, retried", "fs.sync_directory", FaultAction::kFailOnce, true, false, true},
      {"sync fails twice", "fs.sync_directory", FaultAction::kFail, false, true, true},
      {"rename fails", "", FaultAction::kFail, false, false, false},
  };
  using Rename = std::function<Result<void>(const fs::path&, const fs::path&)>;
  const std::pair<const char*, Rename> renames[] = {{"fs.replace_file", replace_file},
                                                    {"fs.move_directory", move_directory}};
  for (const auto& [rename_point, rename] : renames) {
    for (const RenameCase& c : cases) {
      test_support::TempDir dir;
      const fs::path from = dir.path() / "from";
      const fs::path to = dir.path() / "sub" / "to";
      test_support::write_file(from, "bytes");
      fs::create_directory(dir.path() / "sub");
      arm_fault_point(*c.point != '\0' ? c.point : rename_point, c.action);
      auto renamed = rename(from, to);
      disarm_fault_points();
      SCOPED_TRACE(std::string(rename_point) + ": " + c.name);
      EXPECT_EQ(renamed.ok(), c.ok);
      EXPECT_EQ(!renamed.ok() && renamed.failure().is_not_durable(), c.not_durable);
      EXPECT_EQ(fs::exists(to), c.renamed);
      EXPECT_EQ(fs::exists(from), !c.renamed);
    }
  }
}

}  // namespace
}  // namespace vantmoor::platform

#endif  // VANTMOOR_TESTING
