#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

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

}  // namespace
}  // namespace vantmoor::platform
