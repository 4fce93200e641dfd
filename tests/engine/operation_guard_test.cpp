/*
 * Pins down how operations on one engine exclude each other: beginning one yields a guard that
 * holds the lock for its scope, or fails at once with a message. Latches fix the moment at which a
 * rival tries. Further cases cover release after an error, poisoning by an exception and the
 * launcher update flag, which also refuses operations. The remaining tests cover what a running
 * operation shares with others: the cancel request, the progress record and the mark left by a
 * failed install.
 */
#include "engine/operation_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

using test_support::TestDataRoot;

const std::string kBusy(OPERATION_BUSY_MESSAGE);
const std::string kUpdateRunning(LAUNCHER_UPDATE_BUSY_MESSAGE);

records::Release release_of(const std::string& id) {
  records::Release release;
  release.id = id;
  return release;
}

class OperationGuardTest : public ::testing::Test {
 protected:
  TestDataRoot data;
  // Refers into data, so data has to stay declared first: members are built in declaration order.
  Engine& engine = *data.engine;
};

TEST_F(OperationGuardTest, ARunningOperationRefusesOthersAtOnceAndWinsOverALauncherUpdate) {
  std::latch held(1);
  std::latch finish(1);
  std::thread running([&] {
    auto guard = begin_operation(engine);
    ASSERT_TRUE(guard.ok());
    held.count_down();
    finish.wait();
  });
  held.wait();

  EXPECT_EQ(begin_operation(engine).error(), kBusy);
  engine.set_launcher_update_running(true);
  // With both grounds present, the running operation is the one reported.
  EXPECT_EQ(begin_operation(engine).error(), kBusy);

  finish.count_down();
  // After the join the guard's destructor has certainly run, so the next refusal can come only
  // from the flag.
  running.join();
  EXPECT_EQ(begin_operation(engine).error(), kUpdateRunning);
  engine.set_launcher_update_running(false);
  EXPECT_TRUE(begin_operation(engine).ok());
}

TEST_F(OperationGuardTest, OfManyThreadsStartingTogetherExactlyOneRuns) {
  constexpr int kThreads = 8;
  // Repeating gives different interleavings a chance, and each round also needs the lock to be
  // free again after the previous winner.
  for (int round = 0; round < 20; ++round) {
    std::latch start(kThreads);
    std::latch all_tried(kThreads);
    std::atomic<int> taken = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // No thread passes before all eight have arrived, so the attempts really compete.
        start.arrive_and_wait();
        auto guard = begin_operation(engine);
        if (guard.ok())
          ++taken;
        else if (guard.error() == kBusy)
          ++refused;
        // The winner keeps the guard until every thread has tried.
        all_tried.arrive_and_wait();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(taken, 1);
    // A refusal with any other text raises neither counter, so this also checks the message: 1
    // taken and 7 refused make 8.
    EXPECT_EQ(refused, kThreads - 1);
  }
}

// The guard is still in scope when the failure is returned, so an ordinary return releases the
// lock and leaves it usable.
Result<void> operation_that_fails(Engine& engine) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  return Failure{"Package download could not connect; retry to resume"};
}

// Here stack unwinding destroys the guard instead of a return, and the lock ends up poisoned as
// well as released.
void operation_that_throws(Engine& engine) {
  auto guard = begin_operation(engine);
  ASSERT_TRUE(guard.ok());
  throw std::runtime_error("internal fault");
}

TEST_F(OperationGuardTest, TheLockIsFreeAgainAfterAFailedOperation) {
  EXPECT_FALSE(operation_that_fails(engine).ok());
  EXPECT_TRUE(begin_operation(engine).ok());
  // A refusal for a running launcher update takes nothing either.
  engine.set_launcher_update_running(true);
  EXPECT_EQ(begin_operation(engine).error(), kUpdateRunning);
  engine.set_launcher_update_running(false);
  EXPECT_TRUE(begin_operation(engine).ok());
}

TEST_F(OperationGuardTest, AnOperationAbandonedByAnExceptionReleasesAndPoisonsTheLock) {
  // The exception is caught inside the thread, since one that escapes a thread's function ends the
  // process.
  std::thread worker([&] { EXPECT_THROW(operation_that_throws(engine), std::runtime_error); });
  worker.join();
  // Released, so nobody waits on it; poisoned, so no later operation runs.
  EXPECT_TRUE(engine.operation().poisoned());
  // A poisoned lock answers with the ordinary busy text. Asking twice shows that a refused attempt
  // does not clear the poison.
  EXPECT_EQ(begin_operation(engine).error(), kBusy);
  EXPECT_EQ(begin_operation(engine).error(), kBusy);
}

TEST_F(OperationGuardTest, CheckCancelledOnlyReadsTheRequest) {
  EXPECT_TRUE(check_cancelled(engine).ok());
  engine.request_cancel();
  EXPECT_EQ(check_cancelled(engine).error(),
            "Download paused. Resume to continue from the saved bytes.");
  // The request survives the check, so later checks in the same operation still see it.
  EXPECT_TRUE(engine.cancel_requested());
}

TEST_F(OperationGuardTest, SetProgressReplacesTheWholeRecord) {
  set_progress(engine, release_of("alpha"), records::PHASE_DOWNLOADING, 10, 100,
               PROGRESS_DOWNLOADING);
  // Each value differs from the first call, and the byte count goes back from 10 to 0, so merging
  // the records or keeping the larger count would show.
  set_progress(engine, release_of("beta"), records::PHASE_EXTRACTING, 0, 300, PROGRESS_EXTRACTING);
  auto ui = engine.ui().lock();
  EXPECT_EQ(ui->download,
            (records::DownloadProgress{"beta", "extracting", 0, 300,
                                       "Extracting and checking every approved file"}));
}

TEST_F(OperationGuardTest, InstallFailureRuleMarksAnyPresentRecordAndSetsTheLastError) {
  struct Case {
    bool record_present;
    bool cancel_requested;
    const char* expected_phase;  // nullptr: no record afterwards
  };
  const Case cases[] = {
      {true, false, "failed"},
      {true, true, "cancelled"},
      {false, false, nullptr},
      {false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record_present) + std::to_string(c.cancel_requested));
    // The temporary lock handle is gone after this statement, so the calls below can use the same
    // state.
    engine.ui().lock()->download.reset();
    if (c.record_present)
      set_progress(engine, release_of("game-a"), records::PHASE_DOWNLOADING, 7, 9,
                   PROGRESS_DOWNLOADING);
    // The flag lives on the engine shared by all rows, so it is set or cleared each time;
    // otherwise the third row would inherit the second row's request.
    if (c.cancel_requested)
      engine.request_cancel();
    else
      engine.clear_cancel();

    Failure failure = record_install_failure(engine, Failure{"Not enough free disk space"});
    EXPECT_EQ(failure.message, "Not enough free disk space");
    // Held until the end of the iteration, then free for the reset that opens the next one.
    auto ui = engine.ui().lock();
    EXPECT_EQ(ui->last_error, "Not enough free disk space");
    if (c.expected_phase == nullptr) {
      EXPECT_FALSE(ui->download.has_value());
    } else {
      // The record may come from another game; its id and byte counts stay.
      EXPECT_EQ(ui->download, (records::DownloadProgress{"game-a", c.expected_phase, 7, 9,
                                                         "Not enough free disk space"}));
    }
  }
}

}  // namespace
}  // namespace vantmoor::engine
