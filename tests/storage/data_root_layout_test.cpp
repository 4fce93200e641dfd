#include "storage/data_root_layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/current_process.h"
#include "platform/system_error.h"
#include "storage/atomic_write.h"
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

// Which names the settling at engine open takes for leftovers of the
// launcher's own writes: only those its writers make, nothing that merely
// looks alike.
TEST(WriteLeftoverNames, OnlyTheLaunchersOwnSchemesAreRecognised) {
  const std::string sha(64, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> claimed =
        std::nullopt;                 // the partial file a downloads entry was claimed from
    bool root_temporary = false;      // in the data root
    bool approval_temporary = false;  // in approvals
  };
  const Case cases[] = {
      {sha + ".part.claim-4711", sha + ".part"},
      {sha + ".part.claim-1", sha + ".part"},
      {sha + ".part.claim-4294967295", sha + ".part"},
      {"state.tmp-4711", std::nullopt, true},
      {"catalog-stable.tmp-1", std::nullopt, true},
      {"catalog-experimental.tmp-99", std::nullopt, true},
      {sha + ".tmp-4711", std::nullopt, false, true},
      // Look-alikes: never the launcher's.
      {"x.part.claim-abc"},
      {sha + ".part.claim-abc"},
      {sha + ".part.claim-"},
      {sha + ".part.claim-01"},
      {sha + ".part.claim-12345678901"},  // more digits than a process id has
      {sha + ".part.claim-1x"},
      {sha.substr(1) + ".part.claim-1"},
      {std::string(64, 'A') + ".part.claim-1"},
      {sha + ".json.claim-1"},
      {sha + ".part"},
      {"notes.tmp-1"},
      {"state.tmp-"},
      {"state.tmp-0"},
      {"state.tmp-1.bak"},
      {"State.tmp-1"},
      {"state.json"},
      {"catalog-.tmp-1"},
      {"catalog-beta.tmp-1"},
      {"catalog-stable.json"},
      {sha + ".json"},
      {sha + ".tmp-"},
      {"launcher.tmp-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claimed_partial_file_name(c.name), c.claimed);
    EXPECT_EQ(is_root_write_temporary(c.name), c.root_temporary);
    EXPECT_EQ(is_approval_write_temporary(c.name), c.approval_temporary);
  }

  // The names the atomic writer gives its temporary files, under this process's id.
  const fs::path root = "/data";
  const std::string pid = std::to_string(platform::current_process_id());
  EXPECT_TRUE(
      is_root_write_temporary(temporary_path_for(state_file_path(root)).filename().string()));
  for (const char* channel : {"stable", "experimental"})
    EXPECT_TRUE(is_root_write_temporary(
        temporary_path_for(catalog_file_path(root, channel)).filename().string()));
  EXPECT_TRUE(is_approval_write_temporary(
      temporary_path_for(approvals_folder(root) / (sha + ".json")).filename().string()));
  EXPECT_EQ(
      claimed_partial_file_name(part_file_path(root, sha).filename().string() + ".claim-" + pid),
      sha + ".part");
}

}  // namespace
}  // namespace vantmoor::storage
