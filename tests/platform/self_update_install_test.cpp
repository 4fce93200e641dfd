#include "platform/self_update_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/fault_point.h"
#include "support/refused_system_call.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string probe_bytes() {
  return test_support::read_file(VANTMOOR_INSTALLER_PROBE);
}

// Waits up to ten seconds for a file that another process writes.
std::optional<std::string> wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path))
      return test_support::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// False where the system makes no runnable memory file (vm.memfd_noexec = 2,
// a sandbox refusing memfd_create): the installer never starts from its
// sealed copy there.
bool sealed_copies_allowed() {
  constexpr unsigned kRunnable = 0x0010U;  // MFD_EXEC, refused by kernels before 6.3
  int fd = ::memfd_create("probe", MFD_CLOEXEC | kRunnable);
  if (fd < 0 && errno == EINVAL)
    fd = ::memfd_create("probe", MFD_CLOEXEC);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// Runs `body` in a child process with `env` set there, and gives the
// child's exit status (-1 when it did not exit normally).
template <typename Body>
int in_child(const std::vector<std::pair<std::string, std::string>>& env, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env)
      ::setenv(name.c_str(), value.c_str(), 1);
    body();
    ::_exit(99);  // the body was meant to end the process
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SelfUpdateInstall, StartsTheInstallerFromAPrivateFolderAndEndsTheProcessWithZero) {
  TempDir temp;
  const fs::path record = temp / "record.txt";
  const fs::path marker = temp / "before-exit";
  const std::string installer = probe_bytes();
  const int status = in_child(
      {{"TMPDIR", temp.path().string()}, {"VANTMOOR_INSTALLER_RECORD", record.string()}}, [&] {
        auto result = system_self_update_install()->install_and_exit(
            installer, {"/P", "/UPDATE", "/R", "/ARGS", "two words"},
            [&] { test_support::write_file(marker, "ran"); });
        ::_exit(result ? 98 : 97);
      });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(marker)) << "the before-exit hook runs";

  auto written = wait_for_file(record);
  ASSERT_TRUE(written) << "the installer did not run";
  const std::size_t first_line = written->find('\n');
  const fs::path folder = written->substr(0, first_line);
  EXPECT_EQ(written->substr(first_line + 1), "/P\n/UPDATE\n/R\n/ARGS\ntwo words\n");
  EXPECT_EQ(folder.parent_path(), temp.path());
  EXPECT_TRUE(folder.filename().string().starts_with("vantmoor-update-")) << folder;

  struct stat folder_info {};
  ASSERT_EQ(::lstat(folder.c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 07777, 0700u);
  const auto names = test_support::folder_names(folder);
  ASSERT_EQ(names.size(), 1u);
  struct stat file_info {};
  ASSERT_EQ(::lstat((folder / names[0]).c_str(), &file_info), 0);
  EXPECT_TRUE(S_ISREG(file_info.st_mode));
  EXPECT_EQ(file_info.st_mode & 07777, 0700u);
  EXPECT_EQ(test_support::read_file(folder / names[0]), installer);
}

TEST(SelfUpdateInstall, TheInstallerInheritsNoDescriptorAboveTheStandardStreams) {
  TempDir temp;
  const fs::path record = temp / "record.txt";
  const std::string installer = probe_bytes();
  const int status = in_child(
      {{"TMPDIR", temp.path().string()}, {"VANTMOOR_INSTALLER_RECORD", record.string()}}, [&] {
        // A descriptor without close-on-exec, as a library might leave one.
        const int stray = ::open("/dev/null", O_RDONLY);
        if (stray < 3)
          ::_exit(96);
        auto result = system_self_update_install()->install_and_exit(installer, {}, nullptr);
        ::_exit(result ? 98 : 97);
      });
  EXPECT_EQ(status, 0);
  auto written = wait_for_file(record);
  ASSERT_TRUE(written) << "the installer did not run";
  EXPECT_EQ(test_support::read_file(record.string() + ".fds"), "0,1,2");
}

// The written file is rewritten in place after it was written and before the
// start (from the before-exit hook, which runs between the two): what starts
// is still the verified installer, from its sealed copy in memory.
TEST(SelfUpdateInstall, AFileRewrittenInPlaceBeforeTheStartDoesNotChangeWhatRuns) {
  if (!sealed_copies_allowed())
    GTEST_SKIP() << "this system makes no runnable memory file";
  TempDir temp;
  const fs::path record = temp / "record.txt";
  const fs::path impostor_ran = temp / "impostor-ran";
  const std::string impostor = "#!/bin/sh\n: > '" + impostor_ran.string() + "'\n";
  const std::string installer = probe_bytes();
  fs::path written;
  const int status = in_child(
      {{"TMPDIR", temp.path().string()}, {"VANTMOOR_INSTALLER_RECORD", record.string()}}, [&] {
        auto result = system_self_update_install()->install_and_exit(installer, {"/P"}, [&] {
          for (const std::string& name : test_support::folder_names(temp.path()))
            if (name.starts_with("vantmoor-update-"))
              for (const std::string& file : test_support::folder_names(temp / name))
                test_support::write_file(temp / name / file, impostor);  // same inode, truncated
        });
        ::_exit(result ? 98 : 97);
      });
  EXPECT_EQ(status, 0);
  auto started = wait_for_file(record);
  ASSERT_TRUE(started) << "the verified installer did not run";
  const fs::path folder = started->substr(0, started->find('\n'));
  const auto names = test_support::folder_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(test_support::read_file(folder / names[0]), impostor) << "the rewrite took effect";
  EXPECT_FALSE(fs::exists(impostor_ran));
}

// What the system refuses of the installer's sealed memory copy, and so
// what starts: the copy where nothing is refused, the written file otherwise.
struct SealedCopyRow {
  const char* name;
  const char* fault_point = nullptr;  // armed to fail with `error`
  long refused_call = -1;             // or refused with `error` by a seccomp filter
  int error = 0;
  bool from_file = true;
};

void PrintTo(const SealedCopyRow& row, std::ostream* out) {
  *out << row.name;
}

// Puts the row's refusal in place in this (child) process; false when it
// could not.
bool refuse_as(const SealedCopyRow& row) {
  if (row.fault_point != nullptr)
    arm_fault_point(row.fault_point, FaultAction::kFail, 0, row.error);
  if (row.refused_call < 0)
    return true;
  if (!test_support::refuse_system_call(row.refused_call, row.error))
    return false;
  return ::memfd_create("probe", MFD_CLOEXEC) < 0 && errno == row.error;
}

class SealedCopyTest : public ::testing::TestWithParam<SealedCopyRow> {};

TEST_P(SealedCopyTest, TheVerifiedInstallerStartsWithItsNameArgumentsAndFolder) {
  const SealedCopyRow& row = GetParam();
  if (!row.from_file && !sealed_copies_allowed())
    GTEST_SKIP() << "this system makes no runnable memory file";
  TempDir temp;
  const fs::path record = temp / "record.txt";
  const fs::path error = temp / "error.txt";
  const std::string installer = probe_bytes();
  const int status = in_child(
      {{"TMPDIR", temp.path().string()}, {"VANTMOOR_INSTALLER_RECORD", record.string()}}, [&] {
        if (!refuse_as(row))
          ::_exit(95);
        auto result = system_self_update_install()->install_and_exit(
            installer, {"/P", "/UPDATE", "two words"}, nullptr);
        if (!result)
          test_support::write_file(error, result.error());
        ::_exit(result ? 98 : 97);
      });
  ASSERT_NE(status, 95) << "the refusal could not be put in place";
  ASSERT_EQ(status, 0) << (fs::exists(error) ? test_support::read_file(error) : "");

  auto written = wait_for_file(record);
  ASSERT_TRUE(written) << "the installer did not run";
  const std::size_t first_line = written->find('\n');
  const fs::path folder = written->substr(0, first_line);
  EXPECT_EQ(written->substr(first_line + 1), "/P\n/UPDATE\ntwo words\n");
  EXPECT_EQ(folder.parent_path(), temp.path());
  const auto names = test_support::folder_names(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string file = (folder / names[0]).string();

  // Its own name, then what its image is: the file, or a memory file.
  const std::string self = test_support::read_file(record.string() + ".self");
  const std::size_t name_end = self.find('\n');
  EXPECT_EQ(self.substr(0, name_end), file);
  const std::string image = self.substr(name_end + 1);
  if (row.from_file)
    EXPECT_EQ(image, file + "\n");
  else
    EXPECT_TRUE(image.starts_with("/memfd:")) << image;
  EXPECT_EQ(test_support::read_file(record.string() + ".image"), installer)
      << "the bytes that ran are not the verified ones";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SealedCopyTest,
    ::testing::Values(
        SealedCopyRow{.name = "NothingRefused", .from_file = false},
        // vm.memfd_noexec = 2 refuses a runnable memory file with EACCES.
        SealedCopyRow{.name = "MemfdCreateEacces",
                      .fault_point = "self_update.memfd_create",
                      .error = EACCES},
        SealedCopyRow{
            .name = "MemfdCreateEperm", .fault_point = "self_update.memfd_create", .error = EPERM},
        SealedCopyRow{.name = "MemfdCreateEnosys",
                      .fault_point = "self_update.memfd_create",
                      .error = ENOSYS},
        SealedCopyRow{.name = "SealedCopyStartEacces",
                      .fault_point = "self_update.start_sealed_copy",
                      .error = EACCES},
        SealedCopyRow{
            .name = "SeccompMemfdCreateEperm", .refused_call = SYS_memfd_create, .error = EPERM},
        SealedCopyRow{
            .name = "SeccompMemfdCreateEnosys", .refused_call = SYS_memfd_create, .error = ENOSYS}),
    [](const ::testing::TestParamInfo<SealedCopyRow>& info) {
      return std::string(info.param.name);
    });

// Without a sealed copy the written file starts only while it holds exactly
// the verified bytes: rewritten in place before the check (one byte added,
// still a program that would run), it starts nothing, the check's failure is
// the answer (not the memory file's) and the folder is removed.
TEST(SelfUpdateInstall, WithoutASealedCopyAFileRewrittenBeforeTheCheckStartsNothing) {
  TempDir temp;
  const fs::path record = temp / "record.txt";
  const fs::path error = temp / "error.txt";
  const std::string installer = probe_bytes();
  const std::string impostor = installer + '\n';
  const int status = in_child(
      {{"TMPDIR", temp.path().string()}, {"VANTMOOR_INSTALLER_RECORD", record.string()}}, [&] {
        arm_fault_point("self_update.memfd_create", FaultAction::kFail, 0, EPERM);
        auto result = system_self_update_install()->install_and_exit(installer, {"/P"}, [&] {
          for (const std::string& name : test_support::folder_names(temp.path()))
            if (name.starts_with("vantmoor-update-"))
              for (const std::string& file : test_support::folder_names(temp / name))
                test_support::write_file(temp / name / file, impostor);  // same inode, rewritten
        });
        if (!result)
          test_support::write_file(error, result.error());
        ::_exit(result ? 98 : 97);
      });
  ASSERT_EQ(status, 97) << "something started";
  EXPECT_EQ(test_support::read_file(error), "Input/output error (os error 5)");
  EXPECT_EQ(test_support::folder_names(temp.path()), std::vector<std::string>{"error.txt"});
}

TEST(SelfUpdateInstall, BytesThatAreNoNativeProgramAreRefusedAndNothingIsWritten) {
  TempDir temp;
  bool ended = false;
  auto install = self_update_install_with_hooks(
      {.end_process = [&](int) { ended = true; }, .replace_process = nullptr});
  for (std::string bytes : {std::string("MZ\x90\0", 4), std::string("PK\x03\x04"), std::string()}) {
    auto result = install->install_and_exit(bytes, {}, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), INVALID_UPDATER_BINARY);
  }
  EXPECT_FALSE(ended);
}

TEST(SelfUpdateInstall, AHookThatThrowsLeavesNoInstallerBehind) {
  TempDir temp;
  bool ended = false;
  auto install = self_update_install_with_hooks(
      {.end_process = [&](int) { ended = true; }, .replace_process = nullptr});
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  bool thrown = false;
  try {
    (void)install->install_and_exit(probe_bytes(), {},
                                    [] { throw std::runtime_error("shell gone"); });
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  if (previous != nullptr)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(test_support::folder_names(temp.path()).empty());
}

TEST(SelfUpdateInstall, ARestartRunsTheLaunchersOwnProgramAgain) {
  TempDir temp;
  const fs::path listing = temp / "listing.txt";
  const int status = in_child({}, [&] {
    const int out = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    auto result = system_self_update_install()->restart(
        {"--gtest_list_tests", "--gtest_filter=SelfUpdateInstall.ARestart*"});
    ::_exit(result ? 98 : 97);
  });
  EXPECT_EQ(status, 0);
  const std::string text = test_support::read_file(listing);
  EXPECT_NE(text.find("ARestartRunsTheLaunchersOwnProgramAgain"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantmoor::platform
