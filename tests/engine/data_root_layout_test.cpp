/*
 * Checks that launcher paths passing through a symbolic link are refused, and that game and
 * version folders are built only from valid identifiers and releases. The LinkGuardTest cases call
 * the guard directly on a hand-made tree. The folder tests go through an Engine from TestDataRoot,
 * where the identifier or release rule has to pass before the link guard is reached. Refusals are
 * compared by their exact text, so rewording a message breaks these tests.
 */
#include "engine/data_root_layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/system_error.h"
#include "security/release_rules.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::TestDataRoot;
using test_support::write_file;

const std::string kLinkRefused(LINK_REFUSED_MESSAGE);

// A data root inside a temp folder, with one game installed as folders.
class LinkGuardTest : public ::testing::Test {
 protected:
  LinkGuardTest() {
    fs::create_directories(root / "games" / "game" / "versions" / "sha");
    fs::create_directories(outside);
  }

  // Must stay declared before root and outside: members are initialised in declaration order, and
  // both are built from this folder. The constructor body then creates the directories.
  TempDir temp;
  fs::path root = temp / "parent" / "root";
  fs::path outside = temp / "outside";
};

TEST_F(LinkGuardTest, PassesRealFoldersAndAMissingTail) {
  EXPECT_TRUE(guard_launcher_path(root / "games" / "game" / "versions" / "sha").ok());
  // Nothing below games/new exists yet. The guard has to allow that, because launcher paths are
  // also checked before their folders are created.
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
    // The folder is moved, not copied, and the link leads to it under its new name. The path still
    // resolves to the same contents, so only the link itself can cause the refusal.
    fs::rename(replaced, moved_away);
    fs::create_directory_symlink(moved_away, replaced);

    auto guarded = guard_launcher_path(root / "games" / "game" / "versions" / "sha" / "file");
    ASSERT_FALSE(guarded.ok());
    EXPECT_EQ(guarded.error(), kLinkRefused);

    // Removes the link and not the folder it points to. Restoring the tree here means each case
    // has exactly one link in the path.
    fs::remove(replaced);
    fs::rename(moved_away, replaced);
  }
}

TEST_F(LinkGuardTest, RefusesADanglingLinkAndALinkBehindDotDot) {
  // The target does not exist, so a check that follows links would take this for a missing file
  // and let it pass.
  fs::create_symlink(temp / "nowhere", root / "state.json");
  EXPECT_EQ(guard_launcher_path(root / "state.json").error(), kLinkRefused);

  // Shortening the text of "jump/../game" to "game" would hide the link, so the components must be
  // examined as written.
  fs::create_directory_symlink(outside, root / "games" / "jump");
  EXPECT_EQ(guard_launcher_path(root / "games" / "jump" / ".." / "game").error(), kLinkRefused);
}

TEST_F(LinkGuardTest, AComponentThatCannotBeExaminedIsAnError) {
  // A regular file in the middle of the path gives ENOTDIR, which must be reported and not treated
  // like the missing tail that is allowed.
  write_file(root / "games" / "file", "x");
  auto guarded = guard_launcher_path(root / "games" / "file" / "below");
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error(),
            "Cannot inspect launcher path: " + platform::system_error_text(ENOTDIR));
}

// A release that passes the release rules under the test services' origin.
records::Release valid_release(const Engine& engine) {
  const std::string sha(64, 'c');
  records::Release release;
  release.id = "star-game";
  release.title = "Star Game";
  release.version = "1.0.0";
  release.protocol = "portable-v1";
  release.adapter = "windows-portable";
  release.archiveSha256 = sha;
  release.archiveUrl = engine.services.deployment.distribution_origin +
                       "/distribution/stable/files/" + sha + "/star.zip";
  release.archiveSize = 100;
  release.unpackedSize = 10;
  release.executable = "game.exe";
  release.files = {{"game.exe", std::string(64, '1'), 10}};
  return release;
}

// The length limit is tested on both sides: 80 characters pass and 81 fail. "linked" satisfies the
// identifier rule, so its refusal can come only from the guard.
TEST(GameFolder, AppliesTheIdentifierRuleThenTheLinkGuard) {
  TestDataRoot data;
  const Engine& engine = *data.engine;
  EXPECT_EQ(game_folder(engine, "Star_Game-2.0").value(), data.root() / "games" / "Star_Game-2.0");
  EXPECT_TRUE(game_folder(engine, std::string(80, 'g')).ok());
  for (const std::string& bad :
       {std::string(), std::string(".hidden"), std::string(81, 'g'), std::string("a/b"),
        std::string(".."), std::string("caf\xc3\xa9")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(game_folder(engine, bad).error(), "Invalid game ID");
  }

  fs::create_directory(data.root() / "elsewhere");
  fs::create_directory_symlink(data.root() / "elsewhere", data.root() / "games" / "linked");
  EXPECT_EQ(game_folder(engine, "linked").error(), LINK_REFUSED_MESSAGE);
}

TEST(VersionFolder, NeedsAValidReleaseAndCreatesNothing) {
  TestDataRoot data;
  const Engine& engine = *data.engine;
  records::Release release = valid_release(engine);
  ASSERT_TRUE(security::validate_release(release, trust_policy(engine.services)).ok());
  EXPECT_EQ(version_folder(engine, release).value(),
            data.root() / "games" / "star-game" / "versions" / release.archiveSha256);
  EXPECT_FALSE(fs::exists(data.root() / "games" / "star-game"));

  records::Release invalid = release;
  // Uppercase hex digits break the release rule. The caller must see the validator's own message,
  // not one made up by version_folder.
  invalid.archiveSha256 = std::string(64, 'C');
  auto refused = version_folder(engine, invalid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            security::validate_release(invalid, trust_policy(engine.services)).error());

  fs::create_directories(data.root() / "games" / "star-game" / "versions");
  fs::create_directory_symlink(
      data.root(), data.root() / "games" / "star-game" / "versions" / release.archiveSha256);
  EXPECT_EQ(version_folder(engine, release).error(), LINK_REFUSED_MESSAGE);
}

// A verbatim UNC path needs its two leading backslashes back, so \\?\UNC\server\share\Data becomes
// \\server\share\Data. Paths without a verbatim prefix come back unchanged.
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
}  // namespace vantmoor::engine
