/*
 * Runs a body on a new thread and reads back, through captured locals, the thread, name and stack
 * it had; a second case makes the start fail.
 */
#include "platform/thread_with_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace vantmoor::platform {
namespace {

TEST(ThreadWithStack, RunsTheBodyOnANamedThreadWithTheStackAskedFor) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  const pthread_t caller = pthread_self();
  bool ran = false;
  bool other_thread = false;
  std::size_t stack = 0;
  std::string name;
  const Result<void> result =
      run_on_thread_and_wait("a thread name longer than fifteen bytes", kStack, [&] {
        ran = true;
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_attr_t attributes;
        // If this query fails, stack stays 0 and the size check below fails too.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
        }
        char buffer[64] = {};
        if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0)
          name = buffer;
      });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kStack);
  // The 39-byte name is cut to its first 15, as Linux keeps 16 bytes including the terminating
  // null.
  EXPECT_EQ(name, "a thread name l");
  EXPECT_EQ(name.size(), THREAD_NAME_LIMIT);
}

TEST(ThreadWithStack, AThreadThatCannotStartGivesTheSystemsReasonAndRunsNothing) {
  bool ran = false;
  // A one-byte stack is below the minimum pthreads accepts, so the start is refused with EINVAL.
  const Result<void> result = run_on_thread_and_wait("tiny", 1, [&] { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantmoor::platform
