#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_process_lister.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

using test_support::HelperProcess;
using test_support::TempDir;

const ProcessInfo* find_pid(const std::vector<ProcessInfo>& processes, std::uint32_t pid) {
  auto found = std::find_if(processes.begin(), processes.end(),
                            [&](const ProcessInfo& process) { return process.pid == pid; });
  return found == processes.end() ? nullptr : &*found;
}

TEST(ProcessLister, EverySnapshotSeesTheProcessesRunningAtThatMoment) {
  TempDir dir;
  const auto executable = dir / "bin" / "helper";
  auto lister = system_process_lister();

  HelperProcess helper(executable);
  auto running = lister->snapshot();
  ASSERT_TRUE(running) << running.error();
  const ProcessInfo* seen = find_pid(*running, static_cast<std::uint32_t>(helper.pid()));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->executable, executable);
  // The test program itself is listed with its own executable.
  const ProcessInfo* self = find_pid(*running, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->executable.empty());

  helper.stop();
  auto after = lister->snapshot();
  ASSERT_TRUE(after) << after.error();
  for (const ProcessInfo& process : *after)
    EXPECT_NE(process.executable, executable);
}

// What finds a game run by an interpreter: the arguments exactly as the
// process was given them, and the folder it works in.
TEST(ProcessLister, EachProcessComesWithItsArgumentsAndWorkingFolder) {
  TempDir dir;
  const auto executable = dir / "bin" / "helper";
  HelperProcess helper(executable);  // started as "<executable> 600"
  auto running = system_process_lister()->snapshot();
  ASSERT_TRUE(running) << running.error();

  const ProcessInfo* seen = find_pid(*running, static_cast<std::uint32_t>(helper.pid()));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->arguments, (std::vector<std::string>{executable.string(), "600"}));
  EXPECT_EQ(seen->working_folder, std::filesystem::current_path());
  const ProcessInfo* self = find_pid(*running, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->arguments.empty());
  EXPECT_EQ(self->working_folder, std::filesystem::current_path());
}

}  // namespace
}  // namespace vantmoor::platform
