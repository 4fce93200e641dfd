// A value reachable only while its mutex is held.
//
// The engine has two of these (the persistent state and the interface state)
// and never holds both at once; a debug build asserts that a thread takes at
// most one engine mutex at a time, which also catches re-locking.
#pragma once

#include <cassert>
#include <mutex>
#include <utility>

namespace vantmoor::engine {

namespace detail {
inline thread_local int engine_mutexes_held = 0;
}

template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { --detail::engine_mutexes_held; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {
      ++detail::engine_mutexes_held;
    }

    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex. The caller must hold no other engine mutex.
  [[nodiscard]] Locked lock() {
    assert(detail::engine_mutexes_held == 0 && "engine mutexes are never held together");
    return Locked(mutex_, value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace vantmoor::engine
