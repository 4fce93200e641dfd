/*
 * Checks that a freshly staged copy replaces a damaged installed version, and that recovery from
 * an earlier repair validates its digest. The fixture places the good copy and the damaged version
 * side by side in one game's versions folder, so a test can swap at once and then look at which
 * folders and contents remain. A refused swap must leave both in place.
 */
#include "engine/repaired_version_swap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helper_process.h"
#include "support/installed_game_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::write_file;

class RepairedVersionSwapTest : public ::testing::Test {
 protected:
  RepairedVersionSwapTest() {
    // A fresh copy staged beside the damaged version.
    fs::copy(target(), staging(), fs::copy_options::recursive);
    // Must follow the copy: the staged readme keeps its good text and only the installed one is
    // damaged.
    write_file(target() / "readme.txt", "damaged");
  }
  const records::Release& release() const { return game_.quest_v2.release; }
  fs::path versions() const { return game_.versions("quest"); }
  fs::path target() const { return game_.version("quest", release()); }
  fs::path staging() const { return versions() / (".stage-" + release().archiveSha256); }
  // The swap is not passed this path, so the name built here has to agree with the one it derives
  // itself.
  fs::path aside() const { return versions() / (".repair-" + release().archiveSha256); }
  Result<void> swap() {
    return install_repaired_version(game_.engine(), release(), versions(), target(), staging());
  }

  test_support::InstalledGameFixture game_;
};

TEST_F(RepairedVersionSwapTest, SwapsInTheFreshCopyAndSettlesAnEarlierSetAsideFirst) {
  // A completed swap of an earlier repair whose set-aside copy was never deleted.
  write_file(aside() / "readme.txt", "older damage");
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(target() / "readme.txt"), "second release");
  // No set-aside folder is left, neither the older one nor one from this swap.
  EXPECT_FALSE(fs::exists(aside()));
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(RepairedVersionSwapTest, ALinkInTheDamagedFolderOrAGameStartedMeanwhileStopsIt) {
  fs::create_directory_symlink(game_.root() / "downloads", target() / "link");
  EXPECT_EQ(swap().error(), "Launcher paths may not traverse symbolic links or junctions");
  // This removes the link and not the folder it points to, which leaves the running game as the
  // next ground for refusal.
  fs::remove(target() / "link");
  {
    // The helper runs outside the version being replaced; a program elsewhere in the game's folder
    // blocks the swap too.
    test_support::HelperProcess running(game_.game("quest") / "diagnostics" / "runtime" / "q");
    EXPECT_EQ(swap().error(), "Close the game before replacing its files");
  }
  EXPECT_EQ(read_file(target() / "readme.txt"), "damaged");
  EXPECT_TRUE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(aside()));
  EXPECT_FALSE(fs::exists(game_.root() / "downloads" / "readme.txt"));
}

TEST(RecoverRepair, DigestsMustBe64HexDigits) {
  test_support::TempDir temp;
  // One digit too few, one too many, plain text, then the right length with a last character that
  // is no hex digit, and an empty string.
  for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string("xyz"),
                                    std::string(63, 'a') + "g", std::string()}) {
    auto refused = recover_repair(temp.path(), digest);
    ASSERT_FALSE(refused) << digest;
    EXPECT_EQ(refused.error(), "Malformed repair recovery directory");
  }
  // Upper-case digits are accepted, and having nothing to recover counts as success.
  EXPECT_TRUE(recover_repair(temp.path(), std::string(64, 'F')));  // nothing set aside
  EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantmoor::engine
