/*
 * Tests hashing, bounded reading and exclusive creation of files on real temporary folders. Hashes
 * are compared with sha256_hex over the same bytes, and failures by their full text. A link is
 * refused in both settings but reported differently: as a system error on a plain path, and as
 * LINK_REFUSED_TEXT below a registered root.
 */
#include "platform/fs/file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/package_files.h"
#include "platform/fs/race_free_open.h"
#include "platform/sha256.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::filesystem::path write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  write_file(dir / name, bytes);
  return dir / name;
}

// Written out in full, so the empty case does not lean on the hashing code being tested.
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256File, HashesRegularFilesAcrossBlocks) {
  TempDir folder;
  // Two full buffers and 5 bytes more, so the hash must carry over from block to block and take in
  // a short last one.
  std::string large(FILE_HASH_BUFFER_SIZE * 2 + 5, 'q');
  auto empty = sha256_file(write(folder, "empty", ""));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->sha256, kEmptyDigest);
  EXPECT_EQ(empty->size, 0u);
  auto digest = sha256_file(write(folder, "large", large));
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(digest->sha256, sha256_hex(large));
  EXPECT_EQ(digest->size, large.size());
}

TEST(Sha256File, RefusesWhatIsNotARegularFile) {
  TempDir folder;
  // The target is an ordinary readable file, so the refusal of "link" can come only from the link
  // itself.
  write(folder, "target", "secret");
  std::filesystem::create_symlink(folder / "target", folder / "link");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "dir");

  struct Case {
    const char* name;
    const char* message;
  };
  // The numbers in the messages are Linux error numbers; ELOOP, for one, is not 40 on every
  // system.
  const Case cases[] = {
      {"missing", "Cannot read file: No such file or directory (os error 2)"},
      {"link", "Cannot read file: Too many levels of symbolic links (os error 40)"},
      {"pipe", "Cannot read file: Invalid argument (os error 22)"},  // must not hang
      {"dir", "Cannot read file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto digest = sha256_file(folder / c.name);
    ASSERT_FALSE(digest.ok()) << c.name;
    EXPECT_EQ(digest.error(), c.message) << c.name;
    // read_regular_file returns the bare system text, so the prefix is added here to check both
    // functions against one table.
    auto bytes = read_regular_file(folder / c.name, 100);
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ("Cannot read file: " + bytes.error(), c.message) << c.name;
  }
}

// Below a registered data root the file is reached beneath its descriptor: a
// link anywhere on the way, the last name included, gives the link guard's
// message alone and is never followed; the rest hashes as anywhere else.
class Sha256FileBeneathRoot : public test_support::ResolutionModeTest {
 protected:
};

// Tries a link in two places: "swapped" replaces a folder on the way, and link.exe is the last
// name of the path.
TEST_P(Sha256FileBeneathRoot, ALinkOnTheWayGivesTheLinkMessage) {
  TempDir root;
  TempDir outside;
  write_file(outside / "game.exe", "outside bytes");
  write_file(root / "versions" / "v1" / "game.exe", "inside bytes");
  std::filesystem::create_directory_symlink(outside.path(), root / "versions" / "swapped");
  std::filesystem::create_symlink(outside / "game.exe", root / "versions" / "v1" / "link.exe");
  // Kept in a variable so that the registration lasts through the calls below.
  RegisteredRoot registered = RegisteredRoot::open(root.path()).value();

  auto inside = sha256_file(root / "versions" / "v1" / "game.exe");
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(inside->sha256, sha256_hex("inside bytes"));
  for (const char* path : {"versions/swapped/game.exe", "versions/v1/link.exe"}) {
    auto digest = sha256_file(root / path);
    ASSERT_FALSE(digest.ok()) << path;
    EXPECT_EQ(digest.error(), LINK_REFUSED_TEXT) << path;
  }
  // A name that is simply missing keeps the usual message, so the link text stays a sign of links
  // alone.
  auto missing = sha256_file(root / "versions" / "v1" / "gone.exe");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Cannot read file: No such file or directory (os error 2)");
}

// Bool() runs the test with false and with true, one run for each way of resolving paths.
INSTANTIATE_TEST_SUITE_P(BothResolutions, Sha256FileBeneathRoot, ::testing::Bool(),
                         test_support::resolution_mode_name);

TEST(ReadRegularFile, ReadsAtMostOneByteBeyondTheLimit) {
  TempDir folder;
  auto path = write(folder, "record", "0123456789");
  EXPECT_EQ(read_regular_file(path, 10).value(), "0123456789");
  EXPECT_EQ(read_regular_file(path, 20).value(), "0123456789");
  // With a limit of 4, five of the ten bytes come back; the extra byte lets a caller tell a file
  // that is too long from one that just fits.
  EXPECT_EQ(read_regular_file(path, 4).value(), "01234");
  EXPECT_EQ(read_regular_file(write(folder, "empty", ""), 4).value(), "");
}

TEST(CreateNewExecutableFile, SetsTheExecuteBitsAndNeverReplaces) {
  TempDir folder;
  auto file = create_new_executable_file(folder / "game.exe");
  ASSERT_TRUE(file.ok()) << file.error();
  struct stat info {};
  ASSERT_EQ(::stat((folder / "game.exe").c_str(), &info), 0);
  // Just the owner's bit is checked, as the process's umask may clear the others.
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  // The file from the first call is still there, so a second creation under the same name has to
  // fail.
  EXPECT_FALSE(create_new_executable_file(folder / "game.exe").ok());
}

}  // namespace
}  // namespace vantmoor::platform
