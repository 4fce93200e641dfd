// A path is matched to its registered root by its lexically normal form, so
// however it is spelled ("/./", "//", a ".." back into the root) it is
// reached beneath the root; a ".." that climbs out of a root it named is
// refused like a link; and a trailing "/" or "/." asks for a folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/fs/package_files.h"
#include "platform/fs/race_free_open.h"
#include "platform/system_error.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string kLinkRefused(LINK_REFUSED_TEXT);
const std::string kNotAFolder = system_error_text(ENOTDIR);
constexpr const char* kFolder = "<folder>";

struct SpellingRow {
  const char* spelling;  // appended to the folder that holds the root
  std::string opened;    // what open_path finds: a file's bytes, kFolder, or the failure
  std::string entry;     // what inspect_entry finds: "file", kFolder, or the failure
};

// The bytes of an open file, or kFolder for a folder.
std::string content_of(const UniqueFd& fd) {
  std::string bytes(64, '\0');
  const ssize_t n = ::read(fd.get(), bytes.data(), bytes.size());
  if (n < 0)
    return errno == EISDIR ? kFolder : system_error_text(errno);
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

class PathSpellingTest : public test_support::ResolutionModeTest {
 protected:
  void SetUp() override {
    ResolutionModeTest::SetUp();
    if (IsSkipped())
      return;
    write_file(temp / "root" / "dir" / "file", "inside");
    write_file(temp / "beside" / "file", "beside");
    write_file(outside / "file", "outside");
    fs::create_directory_symlink(outside.path(), temp / "root" / "link");
    registered.emplace(RegisteredRoot::open(temp / "root").value());
  }

  TempDir temp;
  TempDir outside;
  std::optional<RegisteredRoot> registered;
};

TEST_P(PathSpellingTest, EverySpellingIsReachedBeneathItsRoot) {
  const SpellingRow rows[] = {
      {"/root/dir/file", "inside", "file"},
      // A link on the way is refused whatever the spelling around it.
      {"/./root/link/file", kLinkRefused, kLinkRefused},
      {"//root//link/file", kLinkRefused, kLinkRefused},
      {"/root/./link/./file", kLinkRefused, kLinkRefused},
      {"/root/dir/../link/file", kLinkRefused, kLinkRefused},
      // A ".." back into the root stays beneath it.
      {"/root/dir/../dir/file", "inside", "file"},
      {"/./root/dir/./file", "inside", "file"},
      {"/beside/../root/dir/file", "inside", "file"},
      // A ".." that climbs out of the root it named is refused.
      {"/root/../beside/file", kLinkRefused, kLinkRefused},
      {"/root/dir/../../root/dir/file", kLinkRefused, kLinkRefused},
      // A trailing "/" or "/." asks for a folder.
      {"/root/dir/file/", kNotAFolder, kNotAFolder},
      {"/root/dir/file/.", kNotAFolder, kNotAFolder},
      {"/root/dir/", kFolder, kFolder},
      {"/root/dir/.", kFolder, kFolder},
      {"/root/dir//", kFolder, kFolder},
  };
  for (const SpellingRow& row : rows) {
    const fs::path path = temp.path().string() + row.spelling;
    SCOPED_TRACE(row.spelling);
    auto opened = open_path(path, O_RDONLY);
    EXPECT_EQ(opened ? content_of(*opened) : opened.error(), row.opened);
    auto entry = inspect_entry(path);
    std::string found = !entry ? entry.error() : !*entry ? "absent" : "";
    if (entry && *entry)
      found = (*entry)->kind == EntryKind::kDirectory ? kFolder
              : (*entry)->kind == EntryKind::kFile    ? "file"
                                                      : "other";
    EXPECT_EQ(found, row.entry);
  }
  EXPECT_EQ(read_file(outside / "file"), "outside");
}

TEST_P(PathSpellingTest, ANameEndingInASeparatorIsNeverWrittenAsAFile) {
  const fs::path root = temp / "root";
  for (const char* spelling : {"new/", "new/."}) {
    SCOPED_TRACE(spelling);
    const fs::path path = root.string() + "/dir/" + spelling;
    auto created = create_new_file(path);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), system_error_text(EISDIR));
    auto fresh = create_fresh_file(path);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), system_error_text(EISDIR));
    EXPECT_FALSE(fs::exists(root / "dir" / "new"));
  }
  auto over_file = create_fresh_file(root.string() + "/dir/file/");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error(), kNotAFolder);
  EXPECT_EQ(read_file(root / "dir" / "file"), "inside");
  // A folder may be asked for so, and made.
  EXPECT_TRUE(make_directory(root.string() + "/dir/made/"));
  EXPECT_TRUE(fs::is_directory(root / "dir" / "made"));
  auto listed = list_directory(root.string() + "/dir/./");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PathSpellingTest, ::testing::Bool(),
                         test_support::resolution_mode_name);

#ifdef VANTMOOR_TESTING
// A path that lies below a registered root but is spelled so that it reaches
// none (through a link to the root) would be opened by name, following
// links: in a test build that stops the program.
TEST(PathSpellingDeathTest, APathBelowARootThatReachesNoRootStopsATestBuild) {
  // Forked where it stands, so that the child uses the parent's folders
  // and leaves nothing behind.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir temp;
  write_file(temp / "root" / "file", "inside");
  fs::create_directory_symlink(temp / "root", temp / "alias");
  RegisteredRoot registered = RegisteredRoot::open(temp / "root").value();
  EXPECT_DEATH((void)open_path(temp / "alias" / "file", O_RDONLY), "reaches no registered root");
  // A relative path is read from the working folder, never beneath a root.
  EXPECT_DEATH(
      {
        if (::chdir(temp.path().c_str()) == 0)
          (void)open_path("root/file", O_RDONLY);
      },
      "reaches no registered root");
  // The root's own spelling, and a path beside it, pass.
  EXPECT_TRUE(open_path(temp / "root" / "file", O_RDONLY));
  EXPECT_TRUE(inspect_entry(temp / "alias"));
}
#endif

}  // namespace
}  // namespace vantmoor::platform
