// The engine's busy lock: only ever tried, never waited for. An operation
// abandoned by an internal fault (an exception) poisons it for the rest of
// the process, since what that operation left half done is unknown.
#pragma once

#include <atomic>
#include <mutex>

namespace vantmoor::engine {

class OperationLock {
 public:
  enum class Attempt { kTaken, kBusy, kPoisoned };

  // On kTaken the caller holds the lock and must call release().
  Attempt try_take() {
    if (!mutex_.try_lock())
      return Attempt::kBusy;
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      return Attempt::kPoisoned;
    }
    return Attempt::kTaken;
  }

  void release(bool poison) {
    if (poison)
      poisoned_.store(true, std::memory_order_release);
    mutex_.unlock();
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vantmoor::engine
