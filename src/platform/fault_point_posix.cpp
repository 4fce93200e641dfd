#ifdef VANTMOOR_TESTING

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/fault_point.h"

namespace vantmoor::platform {
namespace {

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, FaultAction, std::less<>> armed;
  std::atomic<bool> any_armed{false};
};

FaultTable& table() {
  static FaultTable instance;
  return instance;
}

}  // namespace

bool fault_point(std::string_view name) {
  FaultTable& faults = table();
  if (!faults.any_armed.load(std::memory_order_acquire))
    return false;
  FaultAction action;
  {
    std::lock_guard lock(faults.mutex);
    auto found = faults.armed.find(name);
    if (found == faults.armed.end())
      return false;
    action = found->second;
  }
  if (action == FaultAction::kKill) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
  }
  return true;
}

void arm_fault_point(std::string_view name, FaultAction action) {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  faults.armed[std::string(name)] = action;
  faults.any_armed.store(true, std::memory_order_release);
}

void disarm_fault_points() {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  faults.armed.clear();
  faults.any_armed.store(false, std::memory_order_release);
}

}  // namespace vantmoor::platform

#endif  // VANTMOOR_TESTING
