// A cheap test of whether a file may have changed since it was last read.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace vantmoor::platform {

// What the system changes whenever a file is written or replaced: its
// identity, size, and modification and change times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // The file's last change lies more than a second before this stamp was
  // taken. Only then does an equal stamp later prove equal content: a write
  // within the same tick of the file-time clock can leave the times as they
  // were, so a recently changed file must be read again.
  bool settled = false;

  // Compares what the file system reports; `settled` is no part of it.
  bool same_file_state(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }
};

// The stamp of the entry itself (a link is not followed). Below a registered
// root it is reached beneath the root like every other path (a link on the
// way gives the link refusal). Any other failure, absence included, is the
// system's error text.
Result<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace vantmoor::platform
