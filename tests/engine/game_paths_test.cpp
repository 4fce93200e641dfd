/*
 * Checks how game_folder and version_folder turn an identifier or a release into a path below the
 * data root. Both apply their text or release rules first and then refuse a path that runs through
 * a symbolic link. Each test makes its own data root and, where a link matters, puts a real one on
 * disk.
 */
#include "engine/game_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "security/release_rules.h"
#include "storage/data_root_layout.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using storage::LINK_REFUSED_MESSAGE;
using test_support::TestDataRoot;

// A release that passes the release rules under the test services' origin.
records::Release valid_release(const Engine& engine) {
  // The digest appears both in archiveSha256 and in the URL, and the one listed file accounts for
  // the whole unpackedSize of 10, so the record agrees with itself.
  const std::string sha(64, 'c');
  records::Release release;
  release.id = "star-game";
  release.title = "Star Game";
  release.version = "1.0.0";
  release.protocol = "portable-v1";
  release.adapter = "windows-portable";
  release.archiveSha256 = sha;
  release.archiveUrl = engine.services().deployment.distribution_origin +
                       "/distribution/stable/files/" + sha + "/star.zip";
  release.archiveSize = 100;
  release.unpackedSize = 10;
  release.executable = "game.exe";
  release.files = {{"game.exe", std::string(64, '1'), 10}};
  return release;
}

TEST(GameFolder, AppliesTheIdentifierRuleThenTheLinkGuard) {
  TestDataRoot data;
  const Engine& engine = *data.engine;
  EXPECT_EQ(game_folder(engine, "Star_Game-2.0").value(), data.root() / "games" / "Star_Game-2.0");
  // 80 characters is the longest identifier accepted; the 81 in the list below is refused.
  EXPECT_TRUE(game_folder(engine, std::string(80, 'g')).ok());
  // Covers empty text, a leading dot, excess length, a separator, the parent folder and a
  // non-ASCII letter given as its two UTF-8 bytes.
  for (const std::string& bad :
       {std::string(), std::string(".hidden"), std::string(81, 'g'), std::string("a/b"),
        std::string(".."), std::string("caf\xc3\xa9")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(game_folder(engine, bad).error(), "Invalid game ID");
  }

  // The target lies inside the data root and the name is a valid identifier, so the refusal comes
  // from the link itself and not from where it leads.
  fs::create_directory(data.root() / "elsewhere");
  fs::create_directory_symlink(data.root() / "elsewhere", data.root() / "games" / "linked");
  EXPECT_EQ(game_folder(engine, "linked").error(), LINK_REFUSED_MESSAGE);
}

TEST(VersionFolder, NeedsAValidReleaseAndCreatesNothing) {
  TestDataRoot data;
  const Engine& engine = *data.engine;
  records::Release release = valid_release(engine);
  // Makes sure the sample is valid first; otherwise the refusals below could have another cause.
  ASSERT_TRUE(security::validate_release(release, trust_policy(engine.services())).ok());
  EXPECT_EQ(version_folder(engine, release).value(),
            data.root() / "games" / "star-game" / "versions" / release.archiveSha256);
  EXPECT_FALSE(fs::exists(data.root() / "games" / "star-game"));

  records::Release invalid = release;
  // Upper-case digits make the digest invalid. The expected error is taken from validate_release
  // itself, so version_folder must pass that message on unchanged.
  invalid.archiveSha256 = std::string(64, 'C');
  auto refused = version_folder(engine, invalid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            security::validate_release(invalid, trust_policy(engine.services())).error());

  // The parents are real folders and only the last part, named by the digest, is a link. The guard
  // must therefore look at the final component too.
  fs::create_directories(data.root() / "games" / "star-game" / "versions");
  fs::create_directory_symlink(
      data.root(), data.root() / "games" / "star-game" / "versions" / release.archiveSha256);
  EXPECT_EQ(version_folder(engine, release).error(), LINK_REFUSED_MESSAGE);
}

}  // namespace
}  // namespace vantmoor::engine
