/*
 * A queued job is shared by the pool's queue and its task handle, and the first thread to claim it
 * runs it, be that a worker or the one waiting. A waiter that loses the claim sleeps until the job
 * is marked finished; a worker that loses it moves on.
 */
#include "platform/worker_pool.h"

#include <system_error>

#include "platform/fault_point.h"

namespace vantmoor::platform {

void PoolJob::run_if_unclaimed() {
  if (claimed_.exchange(true))
    return;
  execute();
  {
    // Set under the mutex so the change cannot fall between a waiter's check and its sleep, which
    // would lose the wake-up.
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finished_signal_.notify_all();
}

void PoolJob::finish() {
  run_if_unclaimed();
  std::unique_lock lock(mutex_);
  finished_signal_.wait(lock, [this] { return finished_; });
}

bool PoolJob::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

WorkerPool::WorkerPool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      if (fault_point("worker_pool.start_thread"))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the refused-thread policy: do without it
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();  // joins
}

void WorkerPool::enqueue(std::shared_ptr<PoolJob> job) {
  if (workers_.empty())
    return;  // no worker would ever take it: it runs when waited for
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::shared_ptr<PoolJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue unlocked, so other workers keep taking jobs and this one may submit
    // more.
    job->run_if_unclaimed();
  }
}

unsigned default_worker_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // The standard library reports 0 when it cannot tell.
  return hardware == 0 ? 1 : hardware;
}

}  // namespace vantmoor::platform
