// The launcher inside a sandbox whose seccomp filter refuses openat2, as
// container runtimes' default profiles and some application sandboxes
// written before the call existed do: with EPERM, and with ENOSYS as on a
// kernel without it. The engine opens and a game installs all the same,
// every path below the data root then walked one component at a time.
#include "support/refused_openat2.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "platform/fs/race_free_open.h"
#include "platform/worker_pool.h"
#include "support/install_fixture.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;

using test_support::in_child;
using test_support::openat2_answer;
using test_support::refuse_openat2_with;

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
    if (!refuse_openat2_with(refusal))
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
