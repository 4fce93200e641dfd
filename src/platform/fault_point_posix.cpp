/*
 * Keeps one process-wide table of armed points, which tests fill and code under test consults by
 * name. A hit looks up its entry under the mutex, then either ends the process or records the
 * error number for the calling thread and reports true. The caller therefore reads
 * last_fault_error on that same thread, before another point fails there.
 */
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

struct ArmedPoint {
  FaultAction action;
  int hits_to_pass;
  int error_number;
};

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, ArmedPoint, std::less<>> armed;
  std::atomic<bool> any_armed{false};
};

thread_local int last_error = EIO;

FaultTable& table() {
  static FaultTable instance;
  return instance;
}

}  // namespace

bool fault_point(std::string_view name) {
  FaultTable& faults = table();
  if (!faults.any_armed.load(std::memory_order_acquire))
    return false;
  ArmedPoint point;
  {
    std::lock_guard lock(faults.mutex);
    auto found = faults.armed.find(name);
    if (found == faults.armed.end())
      return false;
    // Armed with hits_to_pass 2, the first two hits count down to 0 and the third takes effect.
    if (found->second.hits_to_pass > 0) {
      --found->second.hits_to_pass;
      return false;
    }
    // Copied out because the erase below destroys the entry and the action runs after the lock is
    // released.
    point = found->second;
    if (point.action == FaultAction::kFailOnce)
      faults.armed.erase(found);
  }
  if (point.action == FaultAction::kKill) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
  }
  last_error = point.error_number;
  return true;
}

void arm_fault_point(std::string_view name, FaultAction action, int hits_to_pass,
                     int error_number) {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  faults.armed[std::string(name)] = ArmedPoint{action, hits_to_pass, error_number};
  faults.any_armed.store(true, std::memory_order_release);
}

void disarm_fault_points() {
  FaultTable& faults = table();
  std::lock_guard lock(faults.mutex);
  faults.armed.clear();
  faults.any_armed.store(false, std::memory_order_release);
}

int last_fault_error() {
  return last_error;
}

}  // namespace vantmoor::platform

#endif  // VANTMOOR_TESTING
