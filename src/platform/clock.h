// The wall clock, behind an interface so that time-dependent rules can be
// tested at chosen instants.
#pragma once

#include <chrono>

namespace vantmoor::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current UTC time. Safe to call from any thread.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The operating system's UTC clock; one shared instance lives for the process.
const Clock& system_clock();

// A clock that reads the time it was last set to.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point now() const override { return at_; }
  // Not synchronised: set it before other threads read it.
  void set(std::chrono::system_clock::time_point at) { at_ = at; }

 private:
  std::chrono::system_clock::time_point at_;
};

}  // namespace vantmoor::platform
