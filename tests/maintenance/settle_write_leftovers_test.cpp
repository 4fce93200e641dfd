/*
 * Plants leftovers of interrupted writes in a data root, opens an engine on it and compares the
 * whole tree with what must remain. Most cases are rows of a table, each giving files to write, an
 * optional function for links and folders, and the expected entries. A claim file goes back to the
 * name of its partial file, or is removed if that file exists; temporary files go if both name and
 * folder fit, and look-alikes stay. Two separate tests cover settling that fails at first, and a
 * resumed download that meets a stale claim.
 */
#include "maintenance/settle_write_leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "platform/fault_point.h"
#include "storage/data_root_layout.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// What counts is the shape, 64 lower-case hex digits: the planted contents do not hash to it, and
// the rows still expect them to be kept.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Built from kSha when the program starts, so it must stay below it: such objects in one source
// file are initialised in the order they are written.
const std::string kPart = "downloads/" + kSha + ".part";
const std::string kPrecious = "not the launcher's";

// Every path below the data root, but the lock file and the fixed folders
// themselves: files with their content, links as "->target", folders with "/".
std::vector<std::string> entries(const fs::path& root) {
  std::vector<std::string> found;
  // By default this iterator does not descend into linked folders, so a link to the outside folder
  // gives one entry and not the files behind it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    // The whole relative path is compared, so the fixed folders themselves are passed over while
    // everything inside them is still listed.
    if (relative == "launcher.lock" || relative == "games" || relative == "downloads" ||
        relative == "approvals")
      continue;
    // The link test has to come first: is_regular_file follows links, and a link to a file would
    // be listed with its target's content.
    if (it->is_symlink())
      found.push_back(relative + "->" + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file())
      found.push_back(relative + "=" + read_file(it->path()));
    else
      found.push_back(relative + "/");
  }
  // Directory iteration has no fixed order, so the list is sorted to make it comparable.
  std::sort(found.begin(), found.end());
  return found;
}

struct Planted {
  // Also becomes the last part of the test's name, so it must be unique in the table and use only
  // letters and digits.
  const char* name;
  // Plants entries in the data root (relative path, content).
  std::vector<std::pair<std::string, std::string>> files;
  // What the data root holds after the open, as entries() lists it.
  std::vector<std::string> after;
  // Plants other entries, with a folder outside the data root at hand.
  std::function<void(const fs::path& root, const fs::path& outside)> plant = nullptr;
};

// GoogleTest finds this by the type's namespace and prints the row's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Planted& row, std::ostream* out) {
  *out << row.name;
}

class SettleAtOpen : public ::testing::TestWithParam<Planted> {};

TEST_P(SettleAtOpen, OnlyTheLaunchersOwnLeftoversAreSettled) {
  const Planted& row = GetParam();
  TempDir temp;
  const fs::path root = temp / "root";
  // Lies beside the root, not in it: the relative links of the last row count on this place, and
  // entries() does not list it.
  const fs::path outside = temp / "outside";
  write_file(outside / "precious.txt", kPrecious);
  for (const auto& [relative, content] : row.files)
    write_file(root / relative, content);
  if (row.plant)
    row.plant(root, outside);

  auto opened = test_support::open_test_engine(root);
  ASSERT_TRUE(opened) << opened.error();
  // The rows list their entries in an order that reads well; entries() sorts, so the expected list
  // is sorted the same way.
  std::vector<std::string> after = row.after;
  std::sort(after.begin(), after.end());
  EXPECT_EQ(entries(root), after);
  EXPECT_EQ(read_file(outside / "precious.txt"), kPrecious);
}

// Process ids are reused, so a leftover can carry the id of the very process that now opens the
// root; that must not make it look in use.
const std::string kThisProcess = std::to_string(::getpid());

// Name and place must both fit. For example, state.tmp-4242 in the root is removed, but
// state.tmp-01 stays for its leading zero and approvals/state.tmp-1 stays because that folder
// holds temporary files named after a digest.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, SettleAtOpen,
    ::testing::Values(
        Planted{"AClaimWithoutItsPartialFileGoesBack",
                {{kPart + ".claim-4242", "kept bytes"}},
                {kPart + "=kept bytes"}},
        Planted{"AClaimUnderThisProcessIdGoesBack",
                {{kPart + ".claim-" + kThisProcess, "kept bytes"}},
                {kPart + "=kept bytes"}},
        Planted{"AClaimBesideItsPartialFileIsRemoved",
                {{kPart, "resumed bytes"}, {kPart + ".claim-4242", "stale bytes"}},
                {kPart + "=resumed bytes"}},
        // One goes back; the other then stands beside it and is removed.
        Planted{"TwoClaimsOfOnePartialFile",
                {{kPart + ".claim-11", "kept bytes"}, {kPart + ".claim-12", "kept bytes"}},
                {kPart + "=kept bytes"}},
        Planted{"TemporaryFilesOfAtomicWritesAreRemoved",
                {{"state.tmp-4242", "new state"},
                 {"catalog-stable.tmp-1", "new feed"},
                 {"catalog-experimental.tmp-" + kThisProcess, "new feed"},
                 {"approvals/" + kSha + ".tmp-7", "approval"},
                 {"approvals/" + kSha + ".json", "{}"}},
                {"approvals/" + kSha + ".json={}"}},
        Planted{"LookAlikesStay",
                {{"notes.tmp-1", "n"},
                 {"state.tmp-01", "s"},
                 {"catalog-beta.tmp-1", "c"},
                 {kSha + ".tmp-1", "r"},
                 {"downloads/x.part.claim-abc", "x"},
                 {"downloads/" + kSha + ".part.claim-abc", "p"},
                 {"downloads/" + kSha + ".json.claim-1", "j"},
                 {"downloads/" + kSha + ".tmp-1", "t"},
                 {"approvals/" + kSha + ".part.claim-1", "a"},
                 {"approvals/state.tmp-1", "a"},
                 {"games/state.tmp-1", "g"}},
                {"approvals/" + kSha + ".part.claim-1=a", "approvals/state.tmp-1=a",
                 "catalog-beta.tmp-1=c", "downloads/" + kSha + ".json.claim-1=j",
                 "downloads/" + kSha + ".part.claim-abc=p", "downloads/" + kSha + ".tmp-1=t",
                 "downloads/x.part.claim-abc=x", "games/state.tmp-1=g", kSha + ".tmp-1=r",
                 "notes.tmp-1=n", "state.tmp-01=s"}},
        // The launcher's schemes make only regular files: a folder or a link
        // under such a name is not theirs, and a link is never followed.
        Planted{"WhatIsNoRegularFileStays",
                {{"state.tmp-5/inside", "f"}},
                {"approvals/" + kSha + ".tmp-7->../../outside/precious.txt",
                 "downloads/" + kSha + ".part.claim-6->../../outside/precious.txt", "state.tmp-5/",
                 "state.tmp-5/inside=f", "state.tmp-8->../outside"},
                [](const fs::path& root, const fs::path&) {
                  // The row's own file creates just the root and state.tmp-5, and the engine is
                  // not open yet, so these folders must be made before links can go into them.
                  fs::create_directories(root / "downloads");
                  fs::create_directories(root / "approvals");
                  // A relative target is resolved from the link's own folder: from root/downloads
                  // two steps up lead to the folder that holds both root and outside.
                  fs::create_symlink("../../outside/precious.txt",
                                     root / "downloads" / (kSha + ".part.claim-6"));
                  fs::create_symlink("../../outside/precious.txt",
                                     root / "approvals" / (kSha + ".tmp-7"));
                  // This link stands directly in the root, so one step up is enough.
                  fs::create_directory_symlink("../outside", root / "state.tmp-8");
                }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

#ifdef VANTMOOR_TESTING

// What cannot be settled stays and the open goes on; the next open settles it.
TEST(SettleAtOpenFailures, ALeftoverThatCannotBeSettledStaysForTheNextOpen) {
  TempDir temp;
  const fs::path root = temp.path();
  write_file(root / (kPart + ".claim-4242"), "kept bytes");
  write_file(root / "state.tmp-4242", "new state");
  // Each leftover needs its own fault: the claim would be moved back and the temporary file
  // removed, so both operations have to fail for both to stay.
  platform::arm_fault_point("fs.move_directory", platform::FaultAction::kFail);
  platform::arm_fault_point("fs.remove_file", platform::FaultAction::kFail);
  auto opened = test_support::open_test_engine(root);
  // Comes before the assertion, since a failed ASSERT leaves the test at once and could leave the
  // faults armed for later tests.
  platform::disarm_fault_points();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(entries(root), (std::vector<std::string>{kPart + ".claim-4242=kept bytes",
                                                     "state.tmp-4242=new state"}));

  // The first engine has to let go of the data root before a second one can open it.
  opened->reset();
  auto reopened = test_support::open_test_engine(root);
  ASSERT_TRUE(reopened) << reopened.error();
  // With the faults gone the same two files are settled: the claim is the partial file again and
  // the temporary file is gone.
  EXPECT_EQ(entries(root), std::vector<std::string>{kPart + "=kept bytes"});
}

#endif

// A claim left under this process's id by an earlier launcher (a container
// gives each the same small id) while the engine runs: the resume replaces
// it and continues from the partial file's own bytes.
TEST(ClaimedPartialFile, AStaleClaimUnderThisProcessIdNeverBlocksAResume) {
  test_support::InstallFixture fixture;
  const test_support::TestPackage package =
      fixture.make_package("quest", "1.0", {{"game.exe", std::string(5000, 'q')}});
  fixture.host(package);
  fixture.publish("stable", 1, {package.release});
  auto checked = engine::check_updates_task(fixture.engine());
  ASSERT_TRUE(checked) << checked.error();

  const fs::path part = storage::part_file_path(fixture.root(), package.release.archiveSha256);
  // Both files are planted while the fixture's engine is already open, so the settling done at
  // open cannot have cleared them away.
  const fs::path claim = part.string() + ".claim-" + kThisProcess;
  // A true beginning of the archive, so that appending the rest gives the whole zip.
  write_file(part, package.zip.substr(0, 100));
  write_file(claim, "stale bytes that are no part of the package");

  auto installed = engine::install_game_task(fixture.engine(), "quest");
  ASSERT_TRUE(installed) << installed.error();
  const auto requests = fixture.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, fixture.archive_path(package.release));
  // The first 100 bytes, 0 to 99, are on disk, so the resume asks for everything from offset 100.
  // Starting afresh or counting the stale claim's length would give another header.
  EXPECT_EQ(requests.back().header("Range"), "bytes=100-");
  EXPECT_EQ(read_file(part), package.zip);
  // symlink_status looks at the name itself, so even a dangling link left at the claim's path
  // would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claim)));
}

}  // namespace
}  // namespace vantmoor::maintenance
