// Named fault points for crash and failure tests. They exist only in a build
// with VANTMOOR_TESTING; elsewhere every point is a constant false.
//
// Points used by the file-system layer (each fails its call with EIO text):
//   "fs.make_directories", "fs.create_file", "fs.write", "fs.sync", "fs.replace_file",
//   "fs.move_directory", "fs.list_directory", "fs.remove_tree", "fs.available_space".
// The worker pool adds "worker_pool.start_thread" (the system refuses a thread),
// the game launch "launch.start_waiter" (the same for the game's waiter thread).
// The atomic writer adds "atomic_write.before_replace", between the synced
// temporary file and the rename; only kKill has an effect there.
#pragma once

#include <string_view>

namespace vantmoor::platform {

enum class FaultAction {
  kFail,  // the point reports true and its caller fails as if the system call had failed
  kKill,  // the process ends at once with SIGKILL
};

#ifdef VANTMOOR_TESTING

// True when a test armed `name` to fail; does not return when armed to kill.
bool fault_point(std::string_view name);

// Arms `name` until disarmed; safe from any thread.
void arm_fault_point(std::string_view name, FaultAction action);
void disarm_fault_points();

#else

inline bool fault_point(std::string_view) {
  return false;
}

#endif

}  // namespace vantmoor::platform
