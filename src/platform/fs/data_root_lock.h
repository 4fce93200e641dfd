// The exclusive, non-waiting lock that keeps one launcher process per data
// root. Held while the object lives; it ends with the process at the latest.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "platform/fs/race_free_open.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

class DataRootLock {
 public:
  // Opens the lock file for reading and writing, creating it when absent and
  // never truncating it; a link in the final component is refused, and so is
  // anything but a regular file (a FIFO or device). Failure gives the
  // system's error text.
  static Result<DataRootLock> open(const std::filesystem::path& path);

  // The same for a lock file inside the registered data root `root`, which
  // the lock keeps, and so keeps registered, for as long as it lives: the
  // data root's descriptor lasts exactly as long as its lock.
  static Result<DataRootLock> open(const std::filesystem::path& path, RegisteredRoot root);

  // Takes the exclusive lock without waiting. False on any failure, a lock
  // held elsewhere (another process or another open of the same file) or not.
  bool try_lock();

  DataRootLock(DataRootLock&&) = default;
  DataRootLock& operator=(DataRootLock&&) = default;

 private:
  DataRootLock(UniqueFd fd, std::optional<RegisteredRoot> root)
      : root_(std::move(root)), fd_(std::move(fd)) {}
  std::optional<RegisteredRoot> root_;
  UniqueFd fd_;
};

}  // namespace vantmoor::platform
