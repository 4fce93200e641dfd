#include "storage/data_root_layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/system_error.h"
#include "support/temp_dir.h"

namespace vantmoor::storage {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

const std::string kLinkRefused(LINK_REFUSED_MESSAGE);

// A data root inside a temp folder, with one game installed as folders.
class LinkGuardTest : public ::testing::Test {
 protected:
  LinkGuardTest() {
    fs::create_directories(root / "games" / "game" / "versions" / "sha");
    fs::create_directories(outside);
  }

  TempDir temp;
  fs::path root = temp / "parent" / "root";
  fs::path outside = temp / "outside";
};

TEST_F(LinkGuardTest, PassesRealFoldersAndAMissingTail) {
  EXPECT_TRUE(guard_launcher_path(root / "games" / "game" / "versions" / "sha").ok());
  EXPECT_TRUE(guard_launcher_path(root / "games" / "new" / "versions" / "x" / "y").ok());
  EXPECT_TRUE(guard_launcher_path(root / "games" / "").ok());
  EXPECT_TRUE(guard_launcher_path("/").ok());
}

TEST_F(LinkGuardTest, RefusesALinkAtEveryLevel) {
  // Each case replaces one folder on the way by a link to an equal folder outside.
  const fs::path cases[] = {
      temp / "parent",                               // the data root's parent
      root / "games",                                // a fixed folder
      root / "games" / "game",                       // a game folder
      root / "games" / "game" / "versions" / "sha",  // the last component itself
  };
  for (const fs::path& replaced : cases) {
    SCOPED_TRACE(replaced.string());
    fs::path moved_away = temp / "moved";
    fs::rename(replaced, moved_away);
    fs::create_directory_symlink(moved_away, replaced);

    auto guarded = guard_launcher_path(root / "games" / "game" / "versions" / "sha" / "file");
    ASSERT_FALSE(guarded.ok());
    EXPECT_EQ(guarded.error(), kLinkRefused);

    fs::remove(replaced);
    fs::rename(moved_away, replaced);
  }
}

TEST_F(LinkGuardTest, RefusesADanglingLinkAndALinkBehindDotDot) {
  fs::create_symlink(temp / "nowhere", root / "state.json");
  EXPECT_EQ(guard_launcher_path(root / "state.json").error(), kLinkRefused);

  fs::create_directory_symlink(outside, root / "games" / "jump");
  EXPECT_EQ(guard_launcher_path(root / "games" / "jump" / ".." / "game").error(), kLinkRefused);
}

TEST_F(LinkGuardTest, AComponentThatCannotBeExaminedIsAnError) {
  write_file(root / "games" / "file", "x");
  auto guarded = guard_launcher_path(root / "games" / "file" / "below");
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error(),
            "Cannot inspect launcher path: " + platform::system_error_text(ENOTDIR));
}

TEST(StripVerbatimPrefix, RemovesOnlyTheVerbatimPrefixes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {R"(\\?\C:\Users\a\Data)", R"(C:\Users\a\Data)"},
      {R"(\\?\UNC\server\share\Data)", R"(\\server\share\Data)"},
      {R"(C:\Data)", R"(C:\Data)"},
      {"/home/a/.local/share/games.vantmoor.launcher",
       "/home/a/.local/share/games.vantmoor.launcher"},
      {R"(\\server\share)", R"(\\server\share)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_verbatim_prefix(c.input).native(), c.expected) << c.input;
}

}  // namespace
}  // namespace vantmoor::storage
