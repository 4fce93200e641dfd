/*
 * Plants what an interrupted install, repair or uninstall leaves in a game folder, opens the
 * engine over it and checks whether the leftover was removed, put back or refused. Each table row
 * brings a function that plants and one that checks, and a single test body runs them around the
 * open. The body also holds what is true for every row: save data, the partial download, the
 * approval, state.json and a folder outside the root keep their bytes, whether the open succeeds
 * or stops. A refused row further checks that its leftover is still there.
 */
#include "maintenance/recover_interrupted_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records/record_io.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// 64 hexadecimal digits, the form of a version folder's name. A repair leftover is named
// ".repair-" followed by the same digits, so the name alone tells which version it belongs to.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSave = "player progress \x01\x02";

// Every path below the root with a file's content, links as "->target".
std::vector<std::string> tree(const fs::path& root) {
  // Names and contents go into one list, so a single comparison also catches entries that should
  // not be there. A folder `v` with a file `f` holding "x" gives "v/" and "v/f=x".
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    // Asked first, because is_regular_file() follows links and would report a link to a file as
    // the file itself.
    if (it->is_symlink())
      entries.push_back(relative.string() + "->" + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file())
      entries.push_back(relative.string() + "=" + read_file(it->path()));
    else
      entries.push_back(relative.string() + "/");
  }
  // Directory iteration has no fixed order; the expected lists are written sorted.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One row of the table. `plant` runs on a finished data root just before the open, `check` right
// after it, also when the open was refused.
struct Leftover {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits, without spaces or dashes.
  const char* name;
  // Plants the leftover under the game folder games/g (its data folder exists).
  std::function<void(const fs::path& game, const fs::path& outside)> plant;
  // Decides what happens to an `.uninstall-versions` folder: for a listed game it is moved back to
  // `versions`, for an unlisted one it is deleted.
  bool recorded;                       // state.json lists game g
  std::optional<std::string> message;  // none: the open succeeds
  // Checks the game folder after the open.
  std::function<void(const fs::path& game, const fs::path& outside)> check;
};

// Found by gtest through the namespace of Leftover. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Leftover& row, std::ostream* out) {
  *out << row.name;
}

class RecoveryTable : public ::testing::TestWithParam<Leftover> {};

TEST_P(RecoveryTable, TheOpenSettlesOrStopsAndPlayerDataStays) {
  const Leftover& row = GetParam();
  TempDir temp;
  const fs::path root = temp / "root";
  const fs::path game = root / "games" / "g";
  // Beside the root and not below it, so it stands for files of others that a link could lead to.
  const fs::path outside = temp / "outside";
  write_file(outside / "precious.txt", "not the launcher's");
  write_file(game / "data" / "save.dat", kSave);
  // The download and the approval look unfinished too, but the recovery of game folders must leave
  // both alone.
  write_file(root / "downloads" / (kDigest + ".part"), "partial");
  write_file(root / "approvals" / (kDigest + ".json"), "{}");
  write_file(root / "state.tmp-1", "temporary");
  records::PersistentState state = test_support::fresh_state();
  // The key equals the name of the folder under `games`, which is how a folder is matched with its
  // record.
  if (row.recorded)
    state.installed["g"] = records::Installed{};
  std::string bytes;
  records::serialize_persistent_state(state, bytes);
  write_file(root / "state.json", bytes);
  // Comes last, so a row can add to the finished root, and each row starts from the same one.
  row.plant(game, outside);

  auto opened = test_support::open_test_engine(root);
  if (row.message) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), *row.message);
  } else {
    ASSERT_TRUE(opened) << opened.error();
  }
  // Runs for refused opens too, where the rows expect their leftover untouched.
  row.check(game, outside);
  EXPECT_EQ(read_file(game / "data" / "save.dat"), kSave);
  EXPECT_EQ(read_file(root / "downloads" / (kDigest + ".part")), "partial");
  EXPECT_EQ(read_file(root / "approvals" / (kDigest + ".json")), "{}");
  // A temporary file of an atomic write is no interrupted operation: the open
  // removes it before the recovery runs (settle_write_leftovers_test.cpp).
  EXPECT_FALSE(fs::exists(root / "state.tmp-1"));
  // The recovery reads the installed games but does not write them: no row changes a byte of the
  // state file.
  EXPECT_EQ(read_file(root / "state.json"), bytes);
  EXPECT_EQ(read_file(outside / "precious.txt"), "not the launcher's");
}

const std::string kLinkRefused(storage::LINK_REFUSED_MESSAGE);

INSTANTIATE_TEST_SUITE_P(
    Leftovers, RecoveryTable,
    ::testing::Values(
        Leftover{"Nothing",
                 [](const fs::path& game, const fs::path&) {
                   // A complete version under its digest is no leftover and has to survive the
                   // scan.
                   write_file(game / "versions" / kDigest / "a", "1");
                 },
                 true, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(tree(game / "versions"),
                             (std::vector<std::string>{kDigest + "/", kDigest + "/a=1"}));
                 }},
        Leftover{"StagingFolders",
                 [](const fs::path& game, const fs::path&) {
                   // The prefix alone decides, and its case matters: a nested tree and a bare
                   // ".stage-" with nothing behind it go, while ".Stage-x" and a folder with an
                   // unknown name stay. The game is not recorded, so staging folders are cleaned
                   // without a record.
                   write_file(game / "versions" / ".stage-0123" / "deep" / "f", "x");
                   fs::create_directories(game / "versions" / ".stage-");
                   write_file(game / "versions" / ".Stage-x" / "f", "kept");
                   write_file(game / "versions" / "other" / "f", "kept");
                 },
                 false, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(folder_names(game / "versions"),
                             (std::vector<std::string>{".Stage-x", "other"}));
                 }},
        Leftover{"RepairBesideItsVersion",
                 [](const fs::path& game, const fs::path&) {
                   // Both copies exist, so the version is already in place again and the one set
                   // aside is deleted. The different contents show which of them survived.
                   write_file(game / "versions" / kDigest / "f", "fresh");
                   write_file(game / "versions" / (".repair-" + kDigest) / "f", "damaged");
                 },
                 true, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(tree(game / "versions"),
                             (std::vector<std::string>{kDigest + "/", kDigest + "/f=fresh"}));
                 }},
        Leftover{"RepairWithoutItsVersion",
                 [](const fs::path& game, const fs::path&) {
                   // Here the set-aside folder is the only copy, so it gets its old name back by
                   // losing the ".repair-" prefix. Its content is not judged: the file still reads
                   // "damaged" afterwards.
                   write_file(game / "versions" / (".repair-" + kDigest) / "f", "damaged");
                 },
                 true, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(tree(game / "versions"),
                             (std::vector<std::string>{kDigest + "/", kDigest + "/f=damaged"}));
                 }},
        Leftover{
            "RepairInUpperCaseHex",
            [](const fs::path& game, const fs::path&) {
              // Upper-case digits are accepted, and the restored folder keeps them as they were
              // instead of being changed to lower case.
              write_file(
                  game / "versions" /
                      ".repair-0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF" /
                      "f",
                  "d");
            },
            true, std::nullopt,
            [](const fs::path& game, const fs::path&) {
              EXPECT_EQ(folder_names(game / "versions"),
                        std::vector<std::string>{
                            "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"});
            }},
        Leftover{"RepairNameTooShort",
                 [](const fs::path& game, const fs::path&) {
                   // Dropping one digit leaves 63. A name that starts like a repair but does not
                   // end in a digest stops the open, unlike unknown names, which are skipped; the
                   // folder stays where it is.
                   fs::create_directories(game / "versions" / (".repair-" + kDigest.substr(1)));
                 },
                 true, "Malformed repair recovery directory",
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(folder_names(game / "versions"),
                             std::vector<std::string>{".repair-" + kDigest.substr(1)});
                 }},
        Leftover{"RepairNameNotHex",
                 [](const fs::path& game, const fs::path&) {
                   fs::create_directories(game / "versions" / ".repair-xyz");
                 },
                 true, "Malformed repair recovery directory",
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_TRUE(fs::exists(game / "versions" / ".repair-xyz"));
                 }},
        Leftover{"UninstallWithTheRecord",
                 [](const fs::path& game, const fs::path&) {
                   write_file(game / ".uninstall-versions" / kDigest / "f", "v");
                   // Scanned in the same open once it is back.
                   write_file(game / ".uninstall-versions" / ".stage-1" / "f", "s");
                 },
                 true, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   // `.stage-1` is missing from the list, so the order matters: the uninstall
                   // leftover is moved back first and the search for staging folders comes after
                   // it.
                   EXPECT_EQ(tree(game / "versions"),
                             (std::vector<std::string>{kDigest + "/", kDigest + "/f=v"}));
                   EXPECT_FALSE(fs::exists(game / ".uninstall-versions"));
                 }},
        Leftover{"UninstallWithoutTheRecord",
                 [](const fs::path& game, const fs::path&) {
                   write_file(game / ".uninstall-versions" / kDigest / "f", "v");
                 },
                 false, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   // Without a record the uninstall is completed: the versions set aside are
                   // deleted, no `versions` folder appears, and just the player's data is left.
                   EXPECT_EQ(folder_names(game), std::vector<std::string>{"data"});
                 }},
        Leftover{"UninstallBesideANewVersionsFolder",
                 [](const fs::path& game, const fs::path&) {
                   // Moving the old folder back would have to replace or mix with the new one. The
                   // open stops instead, with the system's reason behind its own text, and both
                   // copies keep their files.
                   write_file(game / ".uninstall-versions" / kDigest / "f", "old");
                   write_file(game / "versions" / kDigest / "f", "new");
                 },
                 true, "Cannot restore interrupted uninstall: File exists (os error 17)",
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(read_file(game / ".uninstall-versions" / kDigest / "f"), "old");
                   EXPECT_EQ(read_file(game / "versions" / kDigest / "f"), "new");
                 }},
        Leftover{"LinkInsideAStagingFolder",
                 [](const fs::path& game, const fs::path& outside) {
                   write_file(game / "versions" / ".stage-1" / "f", "s");
                   fs::create_directory_symlink(outside, game / "versions" / ".stage-1" / "link");
                 },
                 false, kLinkRefused,
                 [](const fs::path& game, const fs::path&) {
                   // The file next to the link must still exist, so the refusal has to come before
                   // anything in the folder is deleted.
                   EXPECT_EQ(read_file(game / "versions" / ".stage-1" / "f"), "s");
                 }},
        Leftover{"LinkInsideAnUninstallLeftover",
                 [](const fs::path& game, const fs::path& outside) {
                   // The same rule on the path that deletes an unrecorded game's versions, this
                   // time with a link to a file, one level further down.
                   write_file(game / ".uninstall-versions" / "v" / "f", "v");
                   fs::create_symlink(outside / "precious.txt",
                                      game / ".uninstall-versions" / "v" / "link");
                 },
                 false, kLinkRefused,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(read_file(game / ".uninstall-versions" / "v" / "f"), "v");
                 }},
        Leftover{"AFileWhereAStagingFolderIsExpected",
                 [](const fs::path& game, const fs::path&) {
                   // The name asks for removal but the entry is no folder. It is reported with the
                   // system's text and kept, not deleted as a file.
                   write_file(game / "versions" / ".stage-file", "a file");
                 },
                 false, "Not a directory (os error 20)",
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(read_file(game / "versions" / ".stage-file"), "a file");
                 }},
        Leftover{"AFileWhereTheVersionsFolderIsExpected",
                 [](const fs::path& game, const fs::path&) {
                   // Unlike a file with a staging name, a plain file in the place of `versions`,
                   // or directly under `games`, is passed over and the open succeeds.
                   write_file(game / "versions", "a file");
                   write_file(game.parent_path() / "plain-file", "skipped");
                 },
                 false, std::nullopt,
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(read_file(game / "versions"), "a file");
                   EXPECT_EQ(read_file(game.parent_path() / "plain-file"), "skipped");
                 }},
        Leftover{"AnUninstallLeftoverUnderANameThatIsNotUtf8",
                 [](const fs::path& game, const fs::path&) {
                   // Linux accepts nearly any bytes in a file name, but 0xff never occurs in
                   // UTF-8. The open stops before touching the leftover, although an unrecorded
                   // one would otherwise be deleted.
                   write_file(game.parent_path() / "g\xff" / ".uninstall-versions" / "f", "v");
                 },
                 false, "Invalid recovery path",
                 [](const fs::path& game, const fs::path&) {
                   EXPECT_EQ(read_file(game.parent_path() / "g\xff" / ".uninstall-versions" / "f"),
                             "v");
                 }},
        // An overlong form of "/" and a surrogate: no valid UTF-8 either.
        Leftover{
            "AnUninstallLeftoverUnderANameWithMalformedUtf8",
            [](const fs::path& game, const fs::path&) {
              // Both names have correct lead and continuation bytes, so a check of the bit
              // patterns alone would let them pass; the decoded values have to be checked as well.
              write_file(game.parent_path() / "g\xc0\xaf" / ".uninstall-versions" / "f", "v");
              write_file(game.parent_path() / "g\xed\xa0\x80" / ".uninstall-versions" / "f", "v");
            },
            false, "Invalid recovery path",
            [](const fs::path& game, const fs::path&) {
              EXPECT_EQ(read_file(game.parent_path() / "g\xc0\xaf" / ".uninstall-versions" / "f"),
                        "v");
              EXPECT_EQ(
                  read_file(game.parent_path() / "g\xed\xa0\x80" / ".uninstall-versions" / "f"),
                  "v");
            }},
        Leftover{"AGameFolderThatIsALink",
                 [](const fs::path& game, const fs::path& outside) {
                   // The link sits beside `g` and leads to a folder with a staging leftover of its
                   // own. Following it would delete that leftover outside the data root, so the
                   // open has to stop at the link.
                   fs::create_directories(outside / "versions" / ".stage-1");
                   fs::create_directory_symlink(outside, game.parent_path() / "linked");
                 },
                 false, kLinkRefused,
                 [](const fs::path&, const fs::path& outside) {
                   EXPECT_TRUE(fs::exists(outside / "versions" / ".stage-1"));
                 }}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantmoor::maintenance
