/*
 * Exercises the atomic file writer on real folders: it writes to a temporary file beside the
 * target, syncs it and renames it over the target. Each test looks at both the returned message
 * and what is left on disk, since a failed write must keep the old content. In builds with
 * VANTMOOR_TESTING, named fault points make single steps fail or kill a forked child in the middle
 * of a write.
 */
#include "storage/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/current_process.h"
#include "platform/fault_point.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"

namespace vantmoor::storage {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Temporary names carry the id of the process that writes, so expected names are built at run time
// and hold only for writes made by this process.
std::string pid_text() {
  return std::to_string(platform::current_process_id());
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  // TearDown also runs after a failed ASSERT has left the test body, so a point that is still
  // armed cannot disturb the next test.
  void TearDown() override {
#ifdef VANTMOOR_TESTING
    platform::disarm_fault_points();
#endif
  }

  TempDir temp;
};

TEST(TemporaryPath, ReplacesTheExtensionWithTmpAndTheProcessId) {
  const std::string tmp = "tmp-" + pid_text();
  EXPECT_EQ(temporary_path_for("/d/state.json"), fs::path("/d/state." + tmp));
  EXPECT_EQ(temporary_path_for("/d/catalog-stable.json"), fs::path("/d/catalog-stable." + tmp));
  EXPECT_EQ(temporary_path_for("/d/approvals/ab12.json"), fs::path("/d/approvals/ab12." + tmp));
  // With no extension to replace, the suffix is simply appended after a dot.
  EXPECT_EQ(temporary_path_for("/d/noextension"), fs::path("/d/noextension." + tmp));
}

TEST_F(AtomicWriteTest, CreatesTheTargetAndItsParentsAndLeavesNoTemporaryFile) {
  fs::path target = temp / "new" / "folder" / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "{}").ok());
  EXPECT_EQ(read_file(target), "{}");
  // A listing with only the target shows that the temporary file was renamed away, not copied and
  // left behind.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"state.json"});

  ASSERT_TRUE(write_file_atomically(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWriteTest, RefusesALinkOnTheWayAndWritesNothingBehindIt) {
  fs::create_directory(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", temp / "linked");
  auto through_folder = write_file_atomically(temp / "linked" / "state.json", "x");
  ASSERT_FALSE(through_folder.ok());
  EXPECT_EQ(through_folder.error(), LINK_REFUSED_MESSAGE);
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));

  // A link planted where the temporary file goes is refused, not written through.
  write_file(temp / "victim", "keep");
  // The link gets the exact name the writer will pick, which works because both calls run in the
  // same process.
  fs::create_symlink(temp / "victim", temporary_path_for(temp / "state.json"));
  auto through_temporary = write_file_atomically(temp / "state.json", "x");
  ASSERT_FALSE(through_temporary.ok());
  EXPECT_EQ(through_temporary.error(), LINK_REFUSED_MESSAGE);
  EXPECT_EQ(read_file(temp / "victim"), "keep");
  EXPECT_FALSE(fs::exists(temp / "state.json"));
}

TEST_F(AtomicWriteTest, ABareRootHasNoParent) {
  // For std::filesystem the parent of "/" is "/" itself and not an empty path, so the root needs a
  // check of its own to get this message.
  EXPECT_EQ(write_file_atomically("/", "x").error(), "Missing parent directory");
}

TEST_F(AtomicWriteTest, AFolderWhereTheTemporaryFileGoesFailsAndKeepsTheTarget) {
  write_file(temp / "state.json", "old");
  // A folder already holds the temporary name, so opening it for writing fails with EISDIR, which
  // is error 21 on Linux. The target has not been touched at that stage.
  fs::create_directory(temporary_path_for(temp / "state.json"));
  auto written = write_file_atomically(temp / "state.json", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Cannot write launcher state: Is a directory (os error 21)");
  EXPECT_EQ(read_file(temp / "state.json"), "old");
}

#ifdef VANTMOOR_TESTING
TEST_F(AtomicWriteTest, EachFailedStepHasItsMessageAndKeepsTheFormerContent) {
  struct Case {
    const char* point;
    const char* message;
  };
  // The points follow the order of the steps in one write. Writing and syncing share a message, so
  // SCOPED_TRACE is what tells those two apart in a failure report.
  const Case cases[] = {
      {"fs.make_directories", "Cannot create launcher directory: "},
      {"fs.create_file", "Cannot write launcher state: "},
      {"fs.write", "Cannot persist launcher state: "},
      {"fs.sync", "Cannot persist launcher state: "},
      {"fs.replace_file", "Cannot commit launcher state: "},
  };
  fs::path target = temp / "data" / "state.json";
  write_file(target, "old");
  // The target is set to "old" once, before the loop, so each pass also relies on the earlier
  // failures having left it alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    platform::arm_fault_point(c.point, platform::FaultAction::kFail);
    auto written = write_file_atomically(target, "new");
    // Disarmed before the checks, so that nothing after the write runs into the injected failure.
    platform::disarm_fault_points();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), std::string(c.message) + "Input/output error (os error 5)");
    EXPECT_EQ(read_file(target), "old");
  }
  // The temporary file a failed write left behind is reused by the next write.
  ASSERT_TRUE(write_file_atomically(target, "new").ok());
  EXPECT_EQ(read_file(target), "new");
  // All the writes come from one process and share one temporary name, so the final rename also
  // takes away what the failed passes left.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"state.json"});
}

// A child process writes a new state.json and is killed with SIGKILL at a
// point before the rename: the old file must be intact and readable.
TEST_F(AtomicWriteTest, AProcessKilledBeforeTheReplaceLeavesTheOldFileIntact) {
  const std::string old_content = R"({"settings":{},"installed":{}})";
  // One MiB of a single letter, 1048576 bytes, so a partly written file could not be mistaken for
  // the old or the new content.
  const std::string new_content(1 << 20, 'n');
  for (const char* point :
       {"fs.write", "fs.sync", "atomic_write.before_replace", "fs.replace_file"}) {
    SCOPED_TRACE(point);
    // Each point gets its own folder, so leftovers from one kill do not mix with the next, and the
    // check after the loop can find its folder by the point's name.
    fs::path target = temp / point / "state.json";
    write_file(target, old_content);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test body, or it would carry on as a second test runner.
    // _exit also skips destructors and exit handlers, so the child does not remove the shared temp
    // folder or flush copied output buffers.
    if (child == 0) {
      // Armed after the fork, so the kill applies to the child's copy of memory and the parent
      // keeps running.
      platform::arm_fault_point(point, platform::FaultAction::kKill);
      (void)write_file_atomically(target, new_content);
      ::_exit(0);  // only reached if the point was never hit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that missed the point exits normally with 0, and this check then fails instead of
    // letting the test pass without a kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_file(target), old_content);
  }
  // Killed after the sync, the complete new bytes wait in the child's temporary file.
  std::vector<std::string> names = folder_names(temp / "atomic_write.before_replace");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "state.json");
  // Only the prefix is compared, because the suffix is the child's process id and pid_text() would
  // give the parent's.
  EXPECT_TRUE(names[1].starts_with("state.tmp-"));
  EXPECT_EQ(read_file(temp / "atomic_write.before_replace" / names[1]), new_content);
}
#endif

}  // namespace
}  // namespace vantmoor::storage
