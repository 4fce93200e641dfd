#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/fault_point.h"

namespace vantmoor::platform {
namespace {

TEST(WorkerPool, RunsEveryTaskAndHandsBackItsResult) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    std::vector<PoolTask<int>> tasks;
    for (int i = 0; i < 200; ++i)
      tasks.push_back(pool.submit([i] { return i * i; }));
    long sum = 0;
    for (PoolTask<int>& task : tasks)
      sum += task.get();
    EXPECT_EQ(sum, 2646700);  // the sum of i*i below 200
  }
}

TEST(WorkerPool, ATaskMayWaitForAnotherOnASingleThread) {
  // The only worker runs the outer task; the inner one, which no worker can
  // take, runs in the outer task's thread when it is waited for.
  WorkerPool pool(1);
  auto outer = pool.submit([&pool] {
    auto inner = pool.submit([] { return std::this_thread::get_id(); });
    return inner.get() == std::this_thread::get_id();
  });
  EXPECT_TRUE(outer.get());
}

TEST(WorkerPool, TasksOfAPoolWithoutThreadsRunWhereTheyAreAwaited) {
#ifdef VANTMOOR_TESTING
  arm_fault_point("worker_pool.start_thread", FaultAction::kFail);
  WorkerPool refused(3);
  disarm_fault_points();
#else
  WorkerPool refused(0);
#endif
  EXPECT_EQ(refused.threads(), 0u);
  auto task = refused.submit([] { return std::this_thread::get_id(); });
  EXPECT_FALSE(task.ready());
  EXPECT_EQ(task.get(), std::this_thread::get_id());
}

TEST(WorkerPool, ATaskOutlivesItsPoolWhenAwaitedAndPassesOnWhatItThrew) {
  PoolTask<void> throws;
  PoolTask<int> queued;
  {
    WorkerPool pool(0);
    throws = pool.submit([] { throw std::runtime_error("task failed"); });
    queued = pool.submit([] { return 7; });
  }
  EXPECT_EQ(queued.get(), 7);
  EXPECT_THROW(throws.get(), std::runtime_error);
}

TEST(WorkerPool, AHandleDroppedUnreadStillWaitsForItsTask) {
  // What the task refers to may end with the handle, so the task runs first.
  for (unsigned threads : {0u, 2u}) {
    WorkerPool pool(threads);
    int value = 0;
    { auto task = pool.submit([&value] { value = 42; }); }
    EXPECT_EQ(value, 42) << threads;
  }
}

}  // namespace
}  // namespace vantmoor::platform
