/*
 * Exercises the file calls on plain paths in a temporary folder, where no test here registers a
 * data root. Entries are mostly set up with std::filesystem or raw system calls, the call is made,
 * and the disk is then read back by other means, so a result does not rest on the call's own word.
 * Refusals are usually compared with the text of one exact errno, because that text tells a wrong
 * kind of entry from a missing or an existing one. Fault points stay armed beyond the call that
 * set them, so the fixture clears them when a test ends.
 */
#include "platform/fs/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/fault_point.h"
#include "platform/fs/free_space.h"
#include "platform/fs/package_files.h"
#include "platform/system_error.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class FileSystemTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion has ended the test body early, so a fault armed there cannot
  // reach the next test.
  void TearDown() override {
#ifdef VANTMOOR_TESTING
    disarm_fault_points();
#endif
  }

  TempDir temp;
};

TEST_F(FileSystemTest, InspectEntryTellsKindsAndOnlyEnoentMeansAbsent) {
  write_file(temp / "file", "12345");
  fs::create_directory(temp / "folder");
  fs::create_symlink(temp / "missing", temp / "dangling");

  auto file = inspect_entry(temp / "file");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->has_value());
  EXPECT_EQ((*file)->kind, EntryKind::kFile);
  EXPECT_EQ((*file)->size, 5u);
  EXPECT_EQ((*inspect_entry(temp / "folder"))->kind, EntryKind::kDirectory);
  // The link's target does not exist, so following it would report absence; the entry itself is
  // what gets described.
  EXPECT_EQ((*inspect_entry(temp / "dangling"))->kind, EntryKind::kSymlink);
  EXPECT_FALSE(inspect_entry(temp / "missing")->has_value());

  // A file used as a folder gives ENOTDIR, which must surface as a failure. Treating it as
  // "absent" would tell the caller that the path is free to create.
  auto below_file = inspect_entry(temp / "file" / "x");
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error(), system_error_text(ENOTDIR));
}

TEST_F(FileSystemTest, MakeDirectoriesCreatesMissingParentsAndAcceptsExisting) {
  fs::path deep = temp / "a" / "b" / "c";
  ASSERT_TRUE(make_directories(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(make_directories(deep).ok());
  // The trailing empty component gives a path that ends in a slash; it must not count as one more
  // folder to make.
  EXPECT_TRUE(make_directories(temp / "a" / "b" / "d" / "").ok());

  write_file(temp / "file", "x");
  // "Existing is fine" holds for folders only: a file in the last place is still EEXIST.
  auto over_file = make_directories(temp / "file");
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error(), system_error_text(EEXIST));

  // The single-folder call is stricter than make_directories: a folder that already exists is a
  // failure, so success means that this call made it.
  auto one = make_directory(temp / "a");
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error(), system_error_text(EEXIST));
}

TEST_F(FileSystemTest, AFreshCreateReplacesContent) {
  fs::path path = temp / "out.bin";
  // The old content has 22 bytes and the new one 3, so a write over the old bytes without emptying
  // the file would leave 19 of them behind.
  write_file(path, "old and longer content");
  auto file = create_fresh_file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->append("new").ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(FileSystemTest, OpensForWritingRefuseLinksFoldersAndFifosWithoutTouchingThem) {
  write_file(temp / "victim", "keep");
  fs::create_symlink(temp / "victim", temp / "link");
  fs::create_directory(temp / "folder");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);

  auto through_link = create_fresh_file(temp / "link");
  ASSERT_FALSE(through_link.ok());
  // Without a registered root the refusal carries the plain ELOOP text, not the link message that
  // paths below a root give.
  EXPECT_EQ(through_link.error(), system_error_text(ELOOP));
  EXPECT_EQ(read_file(temp / "victim"), "keep");

  auto folder = create_fresh_file(temp / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), system_error_text(EISDIR));

  // No reader is attached: the open must fail at once rather than wait for one.
  auto fifo = create_fresh_file(temp / "fifo");
  ASSERT_FALSE(fifo.ok());
  // A non-blocking write open of a fifo without a reader fails with ENXIO by itself. The caller
  // sees EINVAL instead, the same answer as for a fifo that has a reader.
  EXPECT_EQ(fifo.error(), system_error_text(EINVAL));

  auto existing = create_new_file(temp / "victim");
  ASSERT_FALSE(existing.ok());
  EXPECT_EQ(existing.error(), system_error_text(EEXIST));
  // The link leads to an existing file, but an exclusive create must fail on the link itself,
  // whatever it leads to.
  EXPECT_FALSE(create_new_file(temp / "link").ok());
  EXPECT_EQ(read_file(temp / "victim"), "keep");
}

TEST_F(FileSystemTest, WritesRefuseAFifoWithAReaderAndADevice) {
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  // With a reader attached, a write open of the fifo succeeds, so the refusal has to come from a
  // look at the kind of file. O_NONBLOCK keeps this open from waiting for a writer.
  UniqueFd reader(::open((temp / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  auto fifo = create_fresh_file(temp / "fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), system_error_text(EINVAL));
  auto streamed = StreamedFile::open_appending(temp / "fifo");
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), system_error_text(EINVAL));

  // Making a device node takes a privilege that ordinary test runs lack. The skip comes after the
  // fifo checks, so those have run either way.
  if (::mknod((temp / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here";
  auto device = create_fresh_file(temp / "device");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error(), system_error_text(EINVAL));
  auto streamed_device = StreamedFile::create_fresh(temp / "device");
  ASSERT_FALSE(streamed_device.ok());
  EXPECT_EQ(streamed_device.error(), system_error_text(EINVAL));
}

// Two hard links are one file, so writing through "planted" would change "elsewhere" as well.
// Appending has to keep the old bytes and can only refuse; a fresh create can give the name a new
// file of its own.
TEST_F(FileSystemTest, AFileWithAnotherNameIsReplacedNeverTruncatedOrAppendedThrough) {
  write_file(temp / "elsewhere", "not the launcher's");
  fs::create_hard_link(temp / "elsewhere", temp / "planted");

  auto appended = StreamedFile::open_appending(temp / "planted");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), system_error_text(EMLINK));

  auto file = create_fresh_file(temp / "planted");
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->append("ours").ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(read_file(temp / "planted"), "ours");
  EXPECT_EQ(read_file(temp / "elsewhere"), "not the launcher's");
  // A count of 1 shows that the name now belongs to a separate file and that the shared one was
  // not merely left unwritten.
  EXPECT_EQ(fs::hard_link_count(temp / "planted"), 1u);

  // The first half left "planted" as a file of its own, so the shared name is set up again for the
  // streamed variant.
  fs::remove(temp / "planted");
  fs::create_hard_link(temp / "elsewhere", temp / "planted");
  auto streamed = StreamedFile::create_fresh(temp / "planted");
  ASSERT_TRUE(streamed.ok()) << streamed.error();
  EXPECT_EQ(read_file(temp / "elsewhere"), "not the launcher's");
  EXPECT_EQ(fs::hard_link_count(temp / "planted"), 1u);
}

TEST_F(FileSystemTest, ReplaceFileSwapsContentInOneRename) {
  write_file(temp / "target", "old");
  write_file(temp / "target.tmp", "new");
  ASSERT_TRUE(replace_file(temp / "target.tmp", temp / "target").ok());
  EXPECT_EQ(read_file(temp / "target"), "new");
  // The temporary name is gone because the file was renamed, not copied.
  EXPECT_FALSE(fs::exists(temp / "target.tmp"));
}

TEST_F(FileSystemTest, MoveDirectoryNeverReplacesAnExistingFolder) {
  write_file(temp / "from" / "file", "payload");
  fs::create_directory(temp / "empty");
  write_file(temp / "full" / "other", "kept");

  // The empty target is the telling case: a plain rename() replaces an empty folder without
  // complaint. A full one would make it fail anyway, so below only the failure is checked and not
  // its errno.
  auto onto_empty = move_directory(temp / "from", temp / "empty");
  ASSERT_FALSE(onto_empty.ok());
  EXPECT_EQ(onto_empty.error(), system_error_text(EEXIST));
  auto onto_full = move_directory(temp / "from", temp / "full");
  ASSERT_FALSE(onto_full.ok());
  EXPECT_EQ(read_file(temp / "from" / "file"), "payload");
  EXPECT_TRUE(fs::is_empty(temp / "empty"));
  EXPECT_EQ(read_file(temp / "full" / "other"), "kept");

  ASSERT_TRUE(move_directory(temp / "from", temp / "moved").ok());
  EXPECT_EQ(read_file(temp / "moved" / "file"), "payload");
  EXPECT_FALSE(fs::exists(temp / "from"));
}

TEST_F(FileSystemTest, ListDirectoryGivesEntriesWithTheirOwnKinds) {
  write_file(temp / "dir" / "file", "x");
  fs::create_directory(temp / "dir" / "sub");
  fs::create_directory_symlink(temp / "dir" / "sub", temp / "dir" / "link");

  auto entries = list_directory(temp / "dir");
  ASSERT_TRUE(entries.ok()) << entries.error();
  // Folder order is not fixed, so the entries are put in a map, which sorts them by name before
  // the comparison.
  std::map<std::string, EntryKind> kinds;
  for (const DirectoryEntry& entry : *entries)
    kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file", EntryKind::kFile},
                                                     {"link", EntryKind::kSymlink},
                                                     {"sub", EntryKind::kDirectory}}));

  // The link leads to a real folder, yet listing it fails: the last place must itself be a folder.
  auto through_link = list_directory(temp / "dir" / "link");
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error(), system_error_text(ENOTDIR));
  auto file = list_directory(temp / "dir" / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), system_error_text(ENOTDIR));
}

TEST_F(FileSystemTest, RemoveTreeDeletesLinksAsEntriesAndNeverFollowsThem) {
  write_file(temp / "outside" / "precious", "keep");
  write_file(temp / "tree" / "a" / "b" / "file", "x");
  fs::create_directory_symlink(temp / "outside", temp / "tree" / "a" / "to-outside");
  fs::create_symlink(temp / "outside" / "precious", temp / "tree" / "file-link");
  fs::create_directory_symlink(temp / "outside", temp / "root-link");

  // A link given as the root of the tree is refused and also left in place, which is why
  // "root-link" is still among the names checked further down.
  auto link_root = remove_tree(temp / "root-link");
  ASSERT_FALSE(link_root.ok());
  EXPECT_EQ(link_root.error(), system_error_text(ENOTDIR));
  EXPECT_EQ(read_file(temp / "outside" / "precious"), "keep");

  ASSERT_TRUE(remove_tree(temp / "tree").ok());
  // symlink_status looks at the entry itself; a plain exists() would follow a leftover link and
  // could report it as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
  EXPECT_EQ(read_file(temp / "outside" / "precious"), "keep");
  EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"outside", "root-link"}));

  // Removing what is not there is a failure with ENOENT, so a caller that accepts absence has to
  // check for it.
  auto missing = remove_tree(temp / "tree");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));
}

TEST_F(FileSystemTest, AvailableSpaceOfAnExistingAndAMissingFolder) {
  auto space = available_space(temp.path());
  ASSERT_TRUE(space.ok()) << space.error();
  EXPECT_GT(*space, 0u);
  // A missing folder gives an error; the space of its nearest existing parent is not used in its
  // place.
  auto missing = available_space(temp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));
}

#ifdef VANTMOOR_TESTING
TEST_F(FileSystemTest, FaultPointsFailTheirCallWithAnIoError) {
  // Armed before the file is made, yet create and append still succeed: the name picks out the
  // sync alone.
  arm_fault_point("fs.sync", FaultAction::kFail);
  auto file = create_fresh_file(temp / "f");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->append("x").ok());
  auto synced = file->sync();
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error(), system_error_text(EIO));
  disarm_fault_points();
  // The same open file syncs once the fault is cleared, so the failed call did not spoil the
  // object.
  EXPECT_TRUE(file->sync().ok());
}
#endif

}  // namespace
}  // namespace vantmoor::platform
