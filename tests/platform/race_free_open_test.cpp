/*
 * Checks that opens below a registered root start from the root's descriptor and refuse links and
 * ways out, while paths below no root are opened by name. The fixture builds two trees that share
 * relative names, holding "inside" under the root and "outside" elsewhere, so the bytes read back
 * show which tree an open reached. Its tests run in both resolution modes, and the
 * trailing-separator table runs again in a child process whose seccomp filter refuses openat2. The
 * fixture's registration is what ties whole paths, as open_path and open_parent_folder take them,
 * to the root.
 */
#include "platform/fs/race_free_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "support/refused_openat2.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The whole content behind a descriptor opened for reading.
std::string read_all(const UniqueFd& fd) {
  std::string bytes;
  char buffer[256];
  ssize_t n;
  // A failed read ends the loop just as the end of the file does, so an unreadable descriptor
  // gives "" or what was read so far. The loop also moves the file offset: a second call on the
  // same descriptor would give "".
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// What an open gave: "file: <content>" or "folder" for a descriptor, else
// the failure's text ("... (of another kind)" for the link text without the
// link kind).
std::string outcome_of(const Result<UniqueFd>& opened) {
  if (!opened.ok()) {
    // The text alone could come from an ordinary failure that happens to carry the same words, so
    // the kind is compared too and a mismatch changes the outcome string.
    const Failure failure = opened.failure();
    if (failure.message == LINK_REFUSED_TEXT && !failure.is_link_refused())
      return failure.message + " (of another kind)";
    return failure.message;
  }
  // The kind comes from fstat, not from a read, because an O_PATH descriptor can be examined but
  // not read. A file opened with O_PATH would therefore come out as "file: " with nothing after
  // it.
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0)
    return "no fstat";
  if (S_ISDIR(info.st_mode))
    return "folder";
  return "file: " + read_all(*opened);
}

// A path ending in "/" or "/." asks for a folder, as open(2) has it: a file
// there gives ENOTDIR's text and no file is created under such a name. The
// same path answers the same through open_beneath and through open_path.
// Builds its files below the registered `root`; answers "" when every row
// holds, else one line per row that did not.
std::string trailing_separator_mismatches(const fs::path& root, int root_fd,
                                          const fs::path& outside) {
  // Both links lead to things that exist outside, so a refusal in the table cannot be mistaken for
  // a missing target.
  write_file(root / "a" / "file", "inside");
  fs::create_directories(root / "a" / "dir");
  write_file(outside / "file", "outside");
  fs::create_directory_symlink(outside, root / "a" / "folder-link");
  fs::create_symlink(outside / "file", root / "a" / "file-link");
  const std::string not_a_folder = system_error_text(ENOTDIR);
  // One open to try and the outcome_of text it must give; flags_named only spells the flags for
  // the mismatch report.
  struct Row {
    const char* relative;
    int flags;
    const char* flags_named;
    std::string outcome;
  };
  // The rows pair each spelling with the kind of thing found there. "a/missing/" without O_CREAT
  // stays ENOENT, while "a/new/" with O_CREAT is EISDIR, because a file cannot be made under a
  // folder's name. For the two links the link refusal comes before any question of file or folder.
  const Row rows[] = {
      {"a/file", O_RDONLY, "O_RDONLY", "file: inside"},
      {"a/file/", O_RDONLY, "O_RDONLY", not_a_folder},
      {"a/file/.", O_RDONLY, "O_RDONLY", not_a_folder},
      {"a/file//", O_RDONLY, "O_RDONLY", not_a_folder},
      {"a/file/", O_PATH, "O_PATH", not_a_folder},
      {"a/file/", O_WRONLY | O_APPEND, "O_WRONLY | O_APPEND", not_a_folder},
      {"a/dir/", O_RDONLY, "O_RDONLY", "folder"},
      {"a/dir/.", O_RDONLY, "O_RDONLY", "folder"},
      {"a/dir/", O_PATH, "O_PATH", "folder"},
      {"a/missing/", O_RDONLY, "O_RDONLY", system_error_text(ENOENT)},
      {"a/new/", O_WRONLY | O_CREAT, "O_WRONLY | O_CREAT", system_error_text(EISDIR)},
      {"a/new/.", O_WRONLY | O_CREAT | O_EXCL, "O_WRONLY | O_CREAT | O_EXCL",
       system_error_text(EISDIR)},
      {"a/folder-link/", O_RDONLY, "O_RDONLY", std::string(LINK_REFUSED_TEXT)},
      {"a/file-link/.", O_RDONLY, "O_RDONLY", std::string(LINK_REFUSED_TEXT)},
  };
  std::string mismatches;
  // Mismatches are gathered as text instead of asserted, since one caller runs this in a child
  // process and can only hand a string back.
  for (const Row& row : rows) {
    // The mode 0600 counts only for the rows with O_CREAT. Both calls work on the same tree, so a
    // file wrongly made by the first would still be there for the second.
    const std::string beneath = outcome_of(open_beneath(root_fd, row.relative, row.flags, 0600));
    const std::string by_path = outcome_of(open_path(root / row.relative, row.flags, 0600));
    if (beneath != row.outcome || by_path != row.outcome)
      mismatches += std::string(row.relative) + " (" + row.flags_named + "): open_beneath gave \"" +
                    beneath + "\", open_path \"" + by_path + "\", expected \"" + row.outcome +
                    "\"\n";
  }
  // The error text alone would not show a file that was created before the open failed, so the
  // folder itself is checked after all rows.
  if (fs::exists(root / "a" / "new"))
    mismatches += "a/new was created\n";
  if (read_file(outside / "file") != "outside")
    mismatches += "the outside file was changed\n";
  return mismatches;
}

// Runs each test once with the kernel's openat2 (where it has it) and once
// with the component walk forced.
class RaceFreeOpenTest : public test_support::ResolutionModeTest {
 protected:
  void SetUp() override {
    // The base class may skip the test, and a skip returns only from the function it is raised in,
    // so IsSkipped has to be asked before any folder is built or registered.
    ResolutionModeTest::SetUp();
    if (IsSkipped())
      return;
    root = temp / "root";
    write_file(root / "a" / "b" / "file", "inside");
    // create_directory makes just the last component, so it relies on write_file above having
    // brought a/b into being.
    fs::create_directory(root / "a" / "b" / "sub");
    write_file(outside / "a" / "b" / "file", "outside");
    write_file(outside / "file", "outside");
    // Registration comes last, once the root folder exists to be opened.
    registered.emplace(RegisteredRoot::open(root).value());
  }

  // Valid only while `registered` holds a value; a test that resets it must not call this
  // afterwards.
  int root_fd() const { return registered->fd(); }

  TempDir temp;
  TempDir outside;
  fs::path root;
  // Optional so that a test can end the registration early with reset(). Declared after the
  // temporary folders, it is destroyed before them, so the root is unregistered while its folder's
  // owner is still alive.
  std::optional<RegisteredRoot> registered;
};

// What this kernel answers to openat2 itself, asked directly.
bool kernel_has_openat2() {
  // The braces zero the whole struct. The mode must stay 0 here, as openat2 rejects a mode given
  // without a creating flag.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  // Every failure counts as "no openat2", whether the kernel lacks the call or something refuses
  // it.
  if (fd < 0)
    return false;
  ::close(static_cast<int>(fd));
  return true;
}

TEST_P(RaceFreeOpenTest, ReportsTheModeInUse) {
  // The parameter is true when the component walk is forced. With false the answer depends on the
  // machine, so it is compared with a direct question to the kernel instead of a fixed value.
  const bool expected = !GetParam() && kernel_has_openat2();
  std::printf("openat2 in use here: %s\n", expected ? "yes" : "no");
  EXPECT_EQ(resolves_with_openat2(), expected);
}

TEST_P(RaceFreeOpenTest, ReachesWhatLiesBeneathWithoutLinks) {
  auto file = open_beneath(root_fd(), "a/b/file", O_RDONLY);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(read_all(*file), "inside");

  // "." and a ".." that stays beneath the root are plain steps.
  auto roundabout = open_beneath(root_fd(), "a/./b/sub/../file", O_RDONLY);
  ASSERT_TRUE(roundabout.ok()) << roundabout.error();
  EXPECT_EQ(read_all(*roundabout), "inside");

  // An empty relative path opens the root folder itself, and the descriptor it gives can serve as
  // the starting folder of a further open_beneath.
  auto itself = open_beneath(root_fd(), "", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(itself.ok()) << itself.error();
  EXPECT_TRUE(open_beneath(itself->get(), "a/b/file", O_RDONLY).ok());

  auto by_path = open_path(root / "a" / "b" / "file", O_RDONLY);
  ASSERT_TRUE(by_path.ok()) << by_path.error();
  EXPECT_EQ(read_all(*by_path), "inside");

  auto created = open_beneath(root_fd(), "a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(fs::is_regular_file(root / "a" / "b" / "new"));

  // Ordinary failures keep their own system text and are not reported as link refusals: a missing
  // folder on the way gives ENOENT, a file used as a folder ENOTDIR.
  auto missing = open_beneath(root_fd(), "a/missing/file", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));
  auto through_file = open_beneath(root_fd(), "a/b/file/x", O_RDONLY);
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error(), system_error_text(ENOTDIR));
}

TEST_P(RaceFreeOpenTest, RefusesEveryPlantedLinkAndEveryWayOutWithTheLinkMessage) {
  // Only the last name of the outside folder is needed, because the climbing cases first go up to
  // the folder that holds both temporary folders and then come down through this name.
  const std::string outside_name = outside.path().filename().string();
  struct Case {
    const char* what;
    fs::path link;    // planted under the root; empty for none
    fs::path target;  // what the link points to
    fs::path open;    // opened beneath the root
    int flags;
  };
  // The cases vary where the link stands, where it leads and how it is opened. Links that stay
  // inside the root are refused as well, so the rule is about following a link at all and not only
  // about leaving the root.
  const Case cases[] = {
      {"first component", "l", outside.path(), "l/a/b/file", O_RDONLY},
      {"middle component", "a/l", outside / "a", "a/l/b/file", O_RDONLY},
      {"last component, a file", "a/b/lf", outside / "file", "a/b/lf", O_RDONLY},
      {"last component, a folder", "a/lb", outside / "a" / "b", "a/lb", O_RDONLY | O_DIRECTORY},
      {"last component, opened as a path", "a/lp", outside / "file", "a/lp", O_PATH},
      {"last component, dangling, created through", "a/b/ln", outside / "new", "a/b/ln",
       O_WRONLY | O_CREAT},
      {"folder inside the root, absolute", "a/in", root / "a" / "b", "a/in/file", O_RDONLY},
      {"folder inside the root, relative", "a/rin", "b", "a/rin/file", O_RDONLY},
      {"link to ..", "a/b/up", "..", "a/b/up/b/file", O_RDONLY},
      // root is <temp>/root, so three steps up reach the folder both temporary folders lie in.
      {"link to ../../..", "a/up", "../../..", "a/up/" + outside_name + "/file", O_RDONLY},
      {"plain .. above the root", "", "", "../../" + outside_name + "/file", O_RDONLY},
      {"plain .. above the root, later", "", "", "a/../../../" + outside_name + "/file", O_RDONLY},
      {"a path that is absolute", "", "", outside / "file", O_RDONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.link.empty())
      fs::create_symlink(c.target, root / c.link);
    auto opened = open_beneath(root_fd(), c.open, c.flags, 0600);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), LINK_REFUSED_TEXT);
    // The absolute case is left out because joining an absolute path onto root with "/" yields
    // that absolute path alone, which lies below no registered root and would be opened by name.
    if (!c.open.is_absolute()) {
      // The same path through the registered root, and as the parent of a name below it.
      auto by_path = open_path(root / c.open, c.flags, 0600);
      ASSERT_FALSE(by_path.ok());
      EXPECT_EQ(by_path.error(), LINK_REFUSED_TEXT);
    }
    if (!c.open.is_absolute()) {
      // Adding "child" turns the last component into one on the way, so a link such as "a/b/lf"
      // must also be refused where a folder is expected.
      auto parent = open_parent_folder(root / c.open / "child");
      ASSERT_FALSE(parent.ok());
      EXPECT_EQ(parent.error(), LINK_REFUSED_TEXT);
    }
    // Removes the link itself, not its target, so the next case starts from the same tree.
    if (!c.link.empty())
      fs::remove(root / c.link);
  }
  // The dangling link was opened with O_CREAT; had it been followed, the file would have appeared
  // here.
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_EQ(read_file(outside / "file"), "outside");
  EXPECT_EQ(folder_names(outside.path()), (std::vector<std::string>{"a", "file"}));
}

TEST_P(RaceFreeOpenTest, KeepsToTheRegisteredFolderWhenItsPathIsSwappedForALink) {
  const fs::path moved = temp / "moved";
  // The descriptor held by the registration follows the folder to its new name, while the path
  // text now leads to a link into the outside tree.
  fs::rename(root, moved);
  fs::create_directory_symlink(outside.path(), root);

  auto file = open_path(root / "a" / "b" / "file", O_RDONLY);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(read_all(*file), "inside");
  auto parent = open_parent_folder(root / "a" / "b" / "file");
  ASSERT_TRUE(parent.ok()) << parent.error();
  EXPECT_EQ(parent->name, "file");
  // a/b exists in the outside tree too, so a creation that went through the swapped path would
  // succeed there. The two checks below tell which tree received the file.
  ASSERT_TRUE(open_beneath(parent->fd.get(), "made", O_WRONLY | O_CREAT | O_EXCL, 0644).ok());
  EXPECT_TRUE(fs::exists(moved / "a" / "b" / "made"));
  EXPECT_FALSE(fs::exists(outside / "a" / "b" / "made"));

  // Once unregistered, the path is opened by name again.
  registered.reset();
  // The same path text now follows the link and reads "outside", which shows that the registration
  // was what kept the earlier open inside.
  auto by_name = open_path(root / "a" / "b" / "file", O_RDONLY);
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  EXPECT_EQ(read_all(*by_name), "outside");

  // This removes the link only; it has to go before the real folder can be renamed back to its
  // place.
  fs::remove(root);
  fs::rename(moved, root);
}

TEST_P(RaceFreeOpenTest, ParentFolderNamesTheFinalComponent) {
  auto parent = open_parent_folder(root / "a" / "b" / "file");
  ASSERT_TRUE(parent.ok()) << parent.error();
  EXPECT_EQ(parent->name, "file");
  auto file = open_beneath(parent->fd.get(), parent->name, O_RDONLY);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(read_all(*file), "inside");

  // A trailing separator asks for a folder.
  auto folder = open_parent_folder(root / "a" / "b" / "");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->name, "b");
  auto not_a_folder = open_parent_folder(root / "a" / "b" / "file/");
  ASSERT_FALSE(not_a_folder.ok());
  EXPECT_EQ(not_a_folder.error(), system_error_text(ENOTDIR));

  // The root's own parent lies outside it and is reached by name.
  auto of_root = open_parent_folder(root);
  ASSERT_TRUE(of_root.ok()) << of_root.error();
  EXPECT_EQ(of_root->name, "root");

  // These paths end in no usable name: "/" has none, and "." and ".." are refused rather than
  // resolved. So root has a parent and a name, yet the same path with "/." added gives EINVAL.
  for (const fs::path& nameless : {fs::path("/"), root / "a" / "..", root / "."}) {
    auto refused = open_parent_folder(nameless);
    ASSERT_FALSE(refused.ok()) << nameless;
    EXPECT_EQ(refused.error(), system_error_text(EINVAL));
  }
}

TEST_P(RaceFreeOpenTest, ATrailingSeparatorAsksForAFolder) {
  EXPECT_EQ(trailing_separator_mismatches(root, root_fd(), outside.path()), "");
}

// A root is reached from "/" without following a link anywhere on its path,
// and named by its lexically normal form.
TEST_P(RaceFreeOpenTest, ARootIsOpenedFromTheTopFollowingNoLink) {
  // "up" points back at the folder it lies in, so temp/up/root/a does exist and only the link on
  // the way can be the reason for refusing it.
  fs::create_directory_symlink(temp.path(), temp / "up");
  fs::create_directory_symlink(root, temp / "root-link");
  struct Case {
    fs::path path;
    RegisteredRoot::Missing missing;
    std::string failure;  // "" for an open
    fs::path named;
  };
  // In the first case "a/./b/sub/../" loses its "." and cancels "sub" against "..", and the root
  // is named root/a/b without the trailing separator. The relative path gives EINVAL even with
  // kCreate, and kCreate does not replace a file that stands in the folder's place.
  const std::vector<Case> cases = {
      {root / "a" / "." / "b" / "sub" / ".." / "", RegisteredRoot::Missing::kRefuse, "",
       root / "a" / "b"},
      {temp / "up" / "root" / "a",
       RegisteredRoot::Missing::kRefuse,
       std::string(LINK_REFUSED_TEXT),
       {}},
      {temp / "root-link", RegisteredRoot::Missing::kRefuse, std::string(LINK_REFUSED_TEXT), {}},
      {temp / "up" / "made", RegisteredRoot::Missing::kCreate, std::string(LINK_REFUSED_TEXT), {}},
      {root / "missing", RegisteredRoot::Missing::kRefuse, system_error_text(ENOENT), {}},
      {root / "a" / "b" / "file", RegisteredRoot::Missing::kCreate, system_error_text(ENOTDIR), {}},
      {"relative/root", RegisteredRoot::Missing::kCreate, system_error_text(EINVAL), {}},
      {root / "new" / "deep", RegisteredRoot::Missing::kCreate, "", root / "new" / "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = RegisteredRoot::open(c.path, c.missing);
    if (!c.failure.empty()) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), c.failure);
      // Checked in both directions: a link refusal must carry its kind, and the other failures
      // must not.
      EXPECT_EQ(opened.failure().is_link_refused(), c.failure == LINK_REFUSED_TEXT);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->path(), c.named);
    EXPECT_TRUE(fs::is_directory(c.named));
  }
  // temp/up/made would have landed here if the link had been followed while creating.
  EXPECT_FALSE(fs::exists(temp / "made"));
}

TEST_P(RaceFreeOpenTest, PathsBelowNoRegisteredRootAreOpenedByName) {
  write_file(temp / "plain" / "file", "plain");
  fs::create_directory_symlink(temp / "plain", temp / "via");
  auto followed = open_path(temp / "via" / "file", O_RDONLY);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(read_all(*followed), "plain");
  // A name that only starts like the root's is not below it.
  write_file(temp / "root2" / "file", "beside");
  // "root3" begins with the letters of "root", so a plain text prefix test would place it beneath
  // the root and refuse this link. Whole components have to match, and the link is followed by
  // name.
  fs::create_directory_symlink(temp / "root2", temp / "root3");
  EXPECT_TRUE(open_path(temp / "root3" / "file", O_RDONLY).ok());
}

INSTANTIATE_TEST_SUITE_P(Modes, RaceFreeOpenTest, ::testing::Bool(),
                         test_support::resolution_mode_name);

// Where a seccomp filter refuses openat2 (EPERM) or answers as a kernel
// without it (ENOSYS), the walk gives what the kernel's resolution gives.
class RefusedOpenat2ResolutionTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusedOpenat2ResolutionTest, ATrailingSeparatorAsksForAFolder) {
  const int refusal = GetParam();
  TempDir temp;
  TempDir outside;
  // A seccomp filter cannot be taken off again once installed, so it goes into a child process and
  // leaves the other tests with their openat2. The lambda's string is the child's verdict, "" for
  // success.
  const std::string answer = test_support::in_child([&]() -> std::string {
    if (!test_support::refuse_openat2_with(refusal))
      return "the seccomp filter was not installed";
    // Makes sure that the filter really gives the chosen error; otherwise the table could pass
    // with the kernel's own resolution and prove nothing about the walk.
    if (test_support::openat2_answer() != refusal)
      return "the filter does not answer openat2";
    // The root is opened after the filter is in place, so reaching and creating it also happens
    // without openat2.
    auto root = RegisteredRoot::open(temp / "root", RegisteredRoot::Missing::kCreate);
    if (!root)
      return "register: " + root.error();
    if (resolves_with_openat2())
      return "openat2 still in use";
    return trailing_separator_mismatches(root->path(), root->fd(), outside.path());
  });
  EXPECT_EQ(answer, "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedOpenat2ResolutionTest, ::testing::Values(EPERM, ENOSYS),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test name suffixes must be unique and made of letters and digits, so
                           // the two errors are spelled out as words.
                           return std::string(info.param == EPERM ? "Eperm" : "Enosys");
                         });

}  // namespace
}  // namespace vantmoor::platform
