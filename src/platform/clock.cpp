/*
 * Supplies one stateless clock that reads std::chrono::system_clock, built on the first call and
 * shared by reference afterwards.
 */
#include "platform/clock.h"

namespace vantmoor::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vantmoor::platform
