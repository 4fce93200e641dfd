// Named fault points for crash and failure tests. They exist only in a build
// with VANTMOOR_TESTING; elsewhere every point is a constant false.
//
// Points used by the file-system layer (each fails its call with the armed
// error's text, EIO unless a test chose another such as ENOSPC):
//   "fs.make_directories", "fs.create_file", "fs.write", "fs.sync", "fs.replace_file",
//   "fs.move_directory", "fs.list_directory", "fs.remove_tree", "fs.available_space",
//   "fs.stream_append" (a download's write), "fs.remove_tree.entry" (after each
//   entry a tree deletion removed; only kKill has an effect there),
//   "fs.sync_directory" (the fsync of every folder sync, including the one
//   after each rename of replace_file and move_directory; never tried again),
//   "fs.open_directory_for_sync" (the open of the folder before that fsync;
//   armed with EMFILE, ENOMEM or EINTR it is tried up to three times),
//   "fs.remove_file" (the removal of one leftover file).
// The repair's swap adds "repair.after_set_aside" and "repair.after_swap", the
// uninstallation "uninstall.after_set_aside" and "uninstall.after_save", the
// install "install.after_finalize" and "install.after_approval" (kKill only).
// The worker pool adds "worker_pool.start_thread" (the system refuses a thread),
// the game launch "launch.start_waiter" (the same for the game's waiter thread).
// The launcher's update adds "self_update.memfd_create" (the system refuses the
// installer's sealed memory copy, e.g. EACCES, EPERM or ENOSYS) and
// "self_update.start_sealed_copy" (the start of that copy is refused); either
// makes the installer start from its written file.
// The ZIP reader adds "zip.read_directory" (before the ZIP library opens the
// archive and reads its central directory).
// The atomic writer adds "atomic_write.before_replace", between the synced
// temporary file and the rename; only kKill has an effect there.
// Continuing a download adds "fs.sole_file_claimed", between the move of the
// partial file to its claim name and the move back; only kKill has an effect
// there.
#pragma once

#include <cerrno>
#include <string_view>

namespace vantmoor::platform {

enum class FaultAction {
  kFail,      // the point reports true and its caller fails as if the system call had failed
  kFailOnce,  // the same, the first time only; afterwards the point is disarmed
  kKill,      // the process ends at once with SIGKILL
};

#ifdef VANTMOOR_TESTING

// True when a test armed `name` to fail; does not return when armed to kill.
bool fault_point(std::string_view name);

// Arms `name` until disarmed; safe from any thread. The first
// `hits_to_pass` times the point is reached it does nothing; a failing point
// stands for a system call that failed with `error_number`.
void arm_fault_point(std::string_view name, FaultAction action, int hits_to_pass = 0,
                     int error_number = EIO);
void disarm_fault_points();

// The error number of the point that last failed on this thread.
int last_fault_error();

#else

inline bool fault_point(std::string_view) {
  return false;
}

inline int last_fault_error() {
  return EIO;
}

#endif

}  // namespace vantmoor::platform
