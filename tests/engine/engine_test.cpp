/*
 * Checks an engine's exclusive hold on its data root, its initial state, its production settings
 * and the rule that its two mutexes are not nested. The lock tests open a real temporary folder
 * and probe it through a second lock handle, a second engine or a planted FIFO. Shared ownership
 * ties the two together: the folder stays locked until the last shared_ptr to the engine is gone.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "build_config.h"
#include "engine/engine_services.h"
#include "platform/fs/data_root_lock.h"
#include "platform/system_error.h"
#include "storage/data_root_layout.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

using test_support::make_test_engine;
using test_support::TempDir;

TEST(Engine, HoldsTheDataRootLockExactlyAsLongAsTheLastOwner) {
  TempDir temp;
  std::shared_ptr<Engine> engine = make_test_engine(temp.path());
  std::shared_ptr<Engine> held_by_operation = engine;
  // Opening the lock file does not take the lock; only try_lock attempts that, so this handle can
  // probe repeatedly.
  auto other = platform::DataRootLock::open(storage::lock_file_path(temp.path()));
  ASSERT_TRUE(other.ok());

  EXPECT_FALSE(other->try_lock());
  engine.reset();
  EXPECT_FALSE(other->try_lock());  // a running operation still shares the engine
  held_by_operation.reset();
  EXPECT_TRUE(other->try_lock());
}

TEST(Engine, ASecondEngineOverTheSameDataRootIsRefused) {
  TempDir temp;
  std::shared_ptr<Engine> engine = make_test_engine(temp.path());
  auto second = test_support::open_test_engine(temp.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Another Vantmoor Games instance is using this data folder");
}

TEST(Engine, AFifoPlantedAsTheLockFileIsRefusedWithTheSystemsText) {
  TempDir temp;
  // The FIFO must exist before the engine opens, so that the open meets it at the lock path.
  ASSERT_EQ(::mkfifo(storage::lock_file_path(temp.path()).c_str(), 0600), 0);
  auto engine = test_support::open_test_engine(temp.path());
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error(), platform::system_error_text(EINVAL));
}

TEST(Engine, StartsWithEmptyInterfaceStateAndClearFlags) {
  TempDir temp;
  std::shared_ptr<Engine> engine = make_test_engine(temp.path());
  // The temporary guard lives until the comparison ends, then releases the mutex.
  EXPECT_EQ(*engine->ui().lock(), UiState{});
  EXPECT_FALSE(engine->cancel_requested());
  EXPECT_FALSE(engine->launcher_update_running());
  EXPECT_FALSE(engine->operation().poisoned());
}

TEST(EngineServices, ProductionDeploymentIsOnTheBuildsDistributionHost) {
  Deployment deployment = production_deployment();
  const std::string origin = std::string("https://") + build::kDistributionHost;
  EXPECT_EQ(deployment.distribution_origin, origin);
  // {channel} stays a literal placeholder in the deployment; it is not filled in here.
  EXPECT_EQ(deployment.release_endpoint, origin + "/distribution/{channel}/feed.json");
  EXPECT_EQ(deployment.launcher_update_endpoint, origin + "/distribution/launcher/feed.json");
  EngineServices services = production_services();
  EXPECT_TRUE(services.clock);
  EXPECT_TRUE(services.free_space);
}

#ifndef NDEBUG
TEST(EngineDeathTest, TheTwoMutexesAreNeverHeldTogether) {
  TempDir temp;
  std::shared_ptr<Engine> engine = make_test_engine(temp.path());
  // EXPECT_DEATH runs the block in a child process, so neither mutex stays held in this one.
  EXPECT_DEATH(
      {
        auto state = engine->state().lock();
        auto ui = engine->ui().lock();
      },
      "never held together");
  // One after the other is the rule, also from several threads.
  std::thread other([&] { engine->ui().lock()->last_error = "x"; });
  { auto state = engine->state().lock(); }
  // Joining first guarantees that the thread's write has happened before it is read.
  other.join();
  EXPECT_EQ(engine->ui().lock()->last_error, "x");
}
#endif

}  // namespace
}  // namespace vantmoor::engine
