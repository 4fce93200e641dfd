#include "platform/self_update_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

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
