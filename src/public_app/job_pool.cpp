/*
 * Runs submitted jobs on threads that wait on one condition variable, with the queue, idle count
 * and stop flag all guarded by one mutex.
 */
#include "public_app/job_pool.h"

#include <system_error>
#include <utility>

namespace vantmoor::app {

JobPool::~JobPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

bool JobPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // Each queued job needs an idle thread of its own.
  if (queue_.size() > idle_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // With an idle thread left, the job stays queued for it; otherwise it is withdrawn, still
      // the last element because the lock is held.
      if (idle_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
  return true;
}

void JobPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty())
      return;  // stopping, nothing left
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the job so that others can submit and run meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace vantmoor::app
