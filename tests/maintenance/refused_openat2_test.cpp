// The launcher inside a sandbox whose seccomp filter refuses openat2, as
// container runtimes' default profiles and some application sandboxes
// written before the call existed do: with EPERM, and with ENOSYS as on a
// kernel without it. The engine opens and a game installs all the same,
// every path below the data root then walked one component at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "platform/fs/race_free_open.h"
#include "platform/worker_pool.h"
#include "support/install_fixture.h"
#include "support/refused_system_call.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;

// What openat2 answers in this process now: 0 when it opens, else its errno.
int openat2_answer() {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return 0;
  }
  return errno;
}

// Runs `work` in a forked child and returns the text it reports ("" for
// success), or why the child gave none.
template <typename Work>
std::string in_child(Work&& work) {
  int report[2];
  if (::pipe(report) != 0)
    return "no pipe";
  const pid_t child = ::fork();
  if (child < 0)
    return "no fork";
  if (child == 0) {
    ::close(report[0]);
    const std::string text = work();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child died: " + text;
  return text;
}

class RefusedOpenat2Test : public ::testing::TestWithParam<int> {};

TEST_P(RefusedOpenat2Test, TheEngineOpensAndInstallsWithTheWalk) {
  const int refusal = GetParam();
  test_support::InstallFixture fixture;
  const test_support::TestPackage quest = fixture.make_package(
      "quest", "1.0", {{"game.exe", "MZ pretend program"}, {"levels/one.dat", "level one"}});
  fixture.host(quest);
  fixture.publish("stable", 1, {quest.release});
  // The child opens the data root itself; the lock must be free for it.
  fixture.close_engine();
  const fs::path root = fixture.root();

  const std::string answer = in_child([&]() -> std::string {
    if (!test_support::refuse_system_call(SYS_openat2, refusal))
      return "the seccomp filter was not installed";
    if (openat2_answer() != refusal)
      return "the filter does not answer openat2";
    engine::EngineServices services = fixture.services();
    services.workers = std::make_shared<platform::WorkerPool>(2);  // the parent's threads are gone
    auto opened = test_support::open_test_engine(root, services, fixture.key().public_key);
    if (!opened)
      return "open: " + opened.error();
    if (platform::resolves_with_openat2())
      return "openat2 still in use";
    {
      auto state = (*opened)->state().lock();
      state->settings.channel = "stable";
      state->settings.releaseEndpoint = fixture.origin() + "/distribution/{channel}/feed.json";
    }
    auto checked = engine::check_updates_task(**opened);
    if (!checked)
      return "check: " + checked.error();
    auto installed = engine::install_game_task(**opened, "quest");
    if (!installed)
      return "install: " + installed.error();
    return "";
  });
  ASSERT_EQ(answer, "");
  const fs::path version = root / "games" / "quest" / "versions" / quest.release.archiveSha256;
  ASSERT_TRUE(fs::is_regular_file(version / "levels" / "one.dat"));
  EXPECT_EQ(test_support::read_file(version / "levels" / "one.dat"), "level one");
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedOpenat2Test, ::testing::Values(EPERM, ENOSYS),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == EPERM ? "Eperm" : "Enosys");
                         });

}  // namespace
}  // namespace vantmoor::maintenance
