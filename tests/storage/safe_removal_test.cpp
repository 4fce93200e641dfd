/*
 * Checks the removal of staging folders against a real game tree. The target must lie strictly
 * inside the given base, and no link may sit on the way to it or anywhere below it; only then is
 * the tree deleted. Refusals are told apart by message, and files next to the target and outside
 * the root serve as witnesses that nothing else was lost. The tree walk that looks for links is
 * also tested by itself.
 */
#include "storage/safe_removal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fault_point.h"
#include "platform/system_error.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"

namespace vantmoor::storage {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string kLinkRefused(LINK_REFUSED_MESSAGE);
const std::string kOutside(REMOVAL_REFUSED_MESSAGE);

// One game with player data, a version and a staging folder.
class SafeRemovalTest : public ::testing::Test {
 protected:
  SafeRemovalTest() {
    write_file(game / "data" / "save.dat", "player progress");
    write_file(versions / "sha" / "game.exe", "v1");
    write_file(stage / "bin" / "a.dll", "x");
    write_file(stage / "readme.txt", "y");
    write_file(temp / "outside" / "precious", "keep");
  }
  void TearDown() override {
#ifdef VANTMOOR_TESTING
    platform::disarm_fault_points();
#endif
  }

  // The three files stand beside the base, beside the staging folder and outside the data root.
  // The staging folder is not covered, so tests that expect it to survive check it themselves.
  void expect_untouched() {
    EXPECT_EQ(read_file(game / "data" / "save.dat"), "player progress");
    EXPECT_EQ(read_file(versions / "sha" / "game.exe"), "v1");
    EXPECT_EQ(read_file(temp / "outside" / "precious"), "keep");
  }

  // Members are initialised in the order they are declared, and each path builds on the one
  // before, so temp has to stay first.
  TempDir temp;
  fs::path game = temp / "root" / "games" / "g";
  fs::path versions = game / "versions";
  fs::path stage = versions / ".stage-sha";
};

TEST_F(SafeRemovalTest, DeletesAStagingTreeInsideItsBase) {
  ASSERT_TRUE(remove_staging_folder(versions, stage).ok());
  EXPECT_FALSE(fs::exists(stage));
  expect_untouched();
}

TEST_F(SafeRemovalTest, AnAbsentTargetIsDone) {
  // A missing target counts as success, so a removal can be repeated without first asking whether
  // there is anything to remove.
  EXPECT_TRUE(remove_staging_folder(versions, versions / ".stage-missing").ok());
  expect_untouched();
}

TEST_F(SafeRemovalTest, RefusesEveryTargetNotStrictlyInsideTheBase) {
  // A plain text comparison would accept versions2, whose path begins with the base's text.
  // Comparing by component stops that but would still accept versions/../data, which is why dot
  // components are refused.
  const fs::path targets[] = {
      versions,                                 // the base itself
      versions / "",                            // the base with a trailing separator
      game / "versions2",                       // beside it, sharing its name's text
      game,                                     // above it
      game / "data",                            // a sibling
      versions / ".." / "data",                 // back out through ".."
      versions / "sha" / ".." / ".." / "data",  // deeper, then out
      versions / "." / ".stage-sha",            // a "." is refused as well
      "relative/versions/.stage-sha",
  };
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    auto removed = remove_staging_folder(versions, target);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), kOutside);
  }
  expect_untouched();
  // One of the targets names this very folder through a ".", so its survival shows that the path
  // was refused and not tidied up and then deleted.
  EXPECT_TRUE(fs::exists(stage));
}

TEST_F(SafeRemovalTest, ALinkInsideTheTreeStopsTheRemovalBeforeAnythingIsDeleted) {
  // The link sits two levels down, and both staged files must still be there afterwards. That
  // holds only if the whole tree is examined before the first deletion.
  fs::create_directory_symlink(temp / "outside", stage / "bin" / "escape");
  auto removed = remove_staging_folder(versions, stage);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), kLinkRefused);
  EXPECT_EQ(read_file(stage / "readme.txt"), "y");
  EXPECT_EQ(read_file(stage / "bin" / "a.dll"), "x");
  expect_untouched();
}

TEST_F(SafeRemovalTest, ALinkOnTheWayToTheTargetIsRefused) {
  // The game folder is a link to a real game folder elsewhere.
  fs::rename(game, temp / "outside" / "g");
  // The text of the staging path is unchanged and still lies inside the base, so only the link
  // check can refuse it.
  fs::create_directory_symlink(temp / "outside" / "g", game);
  auto removed = remove_staging_folder(versions, stage);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), kLinkRefused);
  EXPECT_TRUE(fs::exists(temp / "outside" / "g" / "versions" / ".stage-sha" / "readme.txt"));

  // The target itself a link: refused, the folder it points to kept.
  fs::remove(game);
  fs::rename(temp / "outside" / "g", game);
  fs::remove_all(stage);
  // A removal that followed this link would delete the precious file, which expect_untouched reads
  // afterwards.
  fs::create_directory_symlink(temp / "outside", stage);
  EXPECT_EQ(remove_staging_folder(versions, stage).error(), kLinkRefused);
  expect_untouched();
}

TEST_F(SafeRemovalTest, GuardLauncherTreeWalksTheWholeTree) {
  EXPECT_TRUE(guard_launcher_tree(game).ok());
  // A link to a file is refused just like a link to a folder. The data folder passes on its own
  // because the walk covers only what is below the given path.
  fs::create_symlink(temp / "outside" / "precious", stage / "bin" / "file-link");
  EXPECT_EQ(guard_launcher_tree(game).error(), kLinkRefused);
  EXPECT_TRUE(guard_launcher_tree(game / "data").ok());

  auto file = guard_launcher_tree(game / "data" / "save.dat");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), platform::system_error_text(ENOTDIR));
  // Here a missing path is an error, unlike in remove_staging_folder, and the system's text comes
  // back without any words in front.
  auto missing = guard_launcher_tree(game / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::system_error_text(ENOENT));
}

#ifdef VANTMOOR_TESTING
TEST_F(SafeRemovalTest, AFailedDeletionHasItsMessage) {
  // The injected failure is reported as error 5, and the removal puts its own words before the
  // system's text. TearDown disarms the point.
  platform::arm_fault_point("fs.remove_tree", platform::FaultAction::kFail);
  auto removed = remove_staging_folder(versions, stage);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(),
            "Cannot clear interrupted staging files: Input/output error (os error 5)");
}
#endif

}  // namespace
}  // namespace vantmoor::storage
