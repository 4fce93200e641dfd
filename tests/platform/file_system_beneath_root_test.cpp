// The file-system services on paths below a registered data root: every call
// reaches its path beneath the root's descriptor, so a link on the way, or in
// the last place, is refused with the link message and nothing behind it is
// touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/fs/data_root_lock.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/file_system.h"
#include "platform/fs/package_files.h"
#include "platform/fs/race_free_open.h"
#include "support/race_harness.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Builds one tree under a registered root and one outside it, joined by two links: mid leads to
// the outside folder, file-link to a file in it. By name alone, mid / "file" would open outside's
// file, so a call that follows links would reach the wrong tree.
class FileSystemBeneathRootTest : public test_support::ResolutionModeTest {
 protected:
  void SetUp() override {
    ResolutionModeTest::SetUp();
    // A skip raised in the base SetUp ends only that function, so it is asked for again here;
    // otherwise the tree would still be built and registered for a mode that is not tested.
    if (IsSkipped())
      return;
    root = temp / "root";
    write_file(root / "real" / "file", "inside");
    fs::create_directories(root / "real" / "dir");
    write_file(outside / "file", "outside");
    write_file(outside / "tree" / "x", "outside");
    fs::create_directories(outside / "dir");
    fs::create_directory_symlink(outside.path(), root / "mid");
    fs::create_symlink(outside / "file", root / "file-link");
    // The root folder exists by now, which opening it needs; the optional lets registration wait
    // until this point.
    registered.emplace(RegisteredRoot::open(root).value());
  }

  TempDir temp;
  TempDir outside;
  fs::path root;
  // Declared last and so destroyed first: the registration ends before the two temporary folders
  // go.
  std::optional<RegisteredRoot> registered;
};

// The failure of a call, or "" when it succeeded. A link refusal that is not
// of its own kind says so: callers above decide on the kind, not the text.
template <typename T>
std::string failure_of(const Result<T>& result) {
  if (result.ok())
    return std::string();
  const Failure failure = result.failure();
  // The tests compare the returned text with LINK_REFUSED_TEXT, so the added suffix turns a
  // refusal with the right words but the wrong kind into a mismatch.
  if (failure.message == LINK_REFUSED_TEXT && !failure.is_link_refused())
    return failure.message + " (of another kind)";
  return failure.message;
}

TEST_P(FileSystemBeneathRootTest, EveryCallRefusesALinkOnItsWay) {
  // Taken before the first call and compared after the last, so a change behind the links that the
  // snapshot records fails the test even if the call reported a refusal.
  const auto before = test_support::snapshot_folder(outside.path());
  const fs::path mid = root / "mid";
  // The map runs its calls in key order, not in the order written, so no row may count on an
  // earlier one. They can share one tree because a refused call leaves it as it was.
  const std::map<std::string, std::function<std::string()>> calls = {
      {"inspect_entry", [&] { return failure_of(inspect_entry(mid / "file")); }},
      {"file_stamp", [&] { return failure_of(file_stamp(mid / "file")); }},
      {"make_directories", [&] { return failure_of(make_directories(mid / "new" / "deep")); }},
      {"make_directories onto a link", [&] { return failure_of(make_directories(root / "mid")); }},
      {"make_directory", [&] { return failure_of(make_directory(mid / "new")); }},
      {"create_fresh_file", [&] { return failure_of(create_fresh_file(mid / "file")); }},
      {"create_fresh_file on a link",
       [&] { return failure_of(create_fresh_file(root / "file-link")); }},
      {"create_new_file", [&] { return failure_of(create_new_file(mid / "new")); }},
      {"create_new_executable_file",
       [&] { return failure_of(create_new_executable_file(mid / "new")); }},
      {"sync_directory", [&] { return failure_of(sync_directory(mid / "dir")); }},
      {"replace_file into",
       [&] { return failure_of(replace_file(root / "real" / "file", mid / "file")); }},
      {"replace_file out of",
       [&] { return failure_of(replace_file(mid / "file", root / "real" / "taken")); }},
      {"move_directory into",
       [&] { return failure_of(move_directory(root / "real" / "dir", mid / "moved")); }},
      {"move_directory out of",
       [&] { return failure_of(move_directory(mid / "dir", root / "real" / "moved")); }},
      {"list_directory", [&] { return failure_of(list_directory(mid)); }},
      {"list_directory below", [&] { return failure_of(list_directory(mid / "tree")); }},
      {"remove_tree", [&] { return failure_of(remove_tree(mid / "tree")); }},
      {"remove_tree of a link", [&] { return failure_of(remove_tree(mid)); }},
      {"read_regular_file", [&] { return failure_of(read_regular_file(mid / "file", 100)); }},
      {"read_regular_file of a link",
       [&] { return failure_of(read_regular_file(root / "file-link", 100)); }},
      {"StreamedFile::open_appending",
       [&] { return failure_of(StreamedFile::open_appending(mid / "x.part")); }},
      {"DataRootLock::open", [&] { return failure_of(DataRootLock::open(mid / "launcher.lock")); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(), LINK_REFUSED_TEXT);
  }
  EXPECT_EQ(test_support::snapshot_folder(outside.path()), before);
  // In the rows with two paths only one side passes the link. The side inside the root, such as
  // the source of "replace_file into", must stay in place too.
  EXPECT_EQ(read_file(root / "real" / "file"), "inside");
  EXPECT_TRUE(fs::is_directory(root / "real" / "dir"));
}

TEST_P(FileSystemBeneathRootTest, CallsWithoutLinksWorkAsByName) {
  ASSERT_TRUE(make_directories(root / "a" / "b" / "c").ok());
  ASSERT_TRUE(make_directories(root / "a" / "b").ok());  // existing is created
  auto entry = inspect_entry(root / "a" / "b");
  ASSERT_TRUE(entry.ok() && entry->has_value());
  EXPECT_EQ((*entry)->kind, EntryKind::kDirectory);
  // A missing parent counts as absence as well: the call succeeds with an empty optional instead
  // of failing.
  EXPECT_FALSE(inspect_entry(root / "a" / "missing" / "x")->has_value());
  // A link in the last place is an answer for inspect_entry, not a refusal; only a link earlier in
  // the path is refused.
  EXPECT_EQ((*inspect_entry(root / "mid"))->kind, EntryKind::kSymlink);

  auto file = create_fresh_file(root / "a" / "state.tmp");
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->append("new").ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  // The content is synced and closed under the temporary name first, so state.json only ever names
  // the finished file.
  ASSERT_TRUE(replace_file(root / "a" / "state.tmp", root / "a" / "state.json").ok());
  EXPECT_EQ(read_regular_file(root / "a" / "state.json", 100).value(), "new");

  ASSERT_TRUE(move_directory(root / "a" / "b", root / "real" / "b").ok());
  auto moved_again = move_directory(root / "real" / "dir", root / "real" / "b");
  ASSERT_FALSE(moved_again.ok());  // never onto an existing folder
  auto listed = list_directory(root / "real");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Three entries: file, the moved b, and dir, which is still there because its move onto b was
  // refused.
  EXPECT_EQ(listed->size(), 3u);
  // The tree is not empty: c, made at the start, moved along inside b.
  ASSERT_TRUE(remove_tree(root / "real" / "b").ok());
  EXPECT_FALSE(fs::exists(root / "real" / "b"));
  ASSERT_TRUE(sync_directory(root / "real").ok());

  // Nothing wrote launcher.lock beforehand, so open has to create it.
  auto lock = DataRootLock::open(root / "launcher.lock");
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(lock->try_lock());
}

// Bool() runs each test twice, with the parameter false and true, so both resolution modes must
// give the same results.
INSTANTIATE_TEST_SUITE_P(Modes, FileSystemBeneathRootTest, ::testing::Bool(),
                         test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor::platform
