// The one way the launcher writes a file into its data root: the bytes go to
// a temporary sibling, reach the disk, and replace the target in one rename,
// so that a crash leaves the old file or the new one, never a torn one.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vantmoor::storage {

// The temporary sibling of `target`: its extension replaced by "tmp-<pid>"
// (appended when it has none), e.g. state.json -> state.tmp-4711.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Writes `bytes` to `target`, creating missing parent folders. On success the
// target holds the bytes and no temporary file is left. The temporary file
// is always a fresh one (see platform::create_fresh_file), so nothing reached
// through another name of a file found there is written. When writing,
// syncing or the rename fails, the target keeps its former content and the
// temporary file stays (the next write from this process removes it). When
// the rename took effect and only the folder sync after it failed, the
// failure is of kind kNotDurable: the target holds the new bytes, though a
// crash may yet undo the rename.
// Takes no lock: callers keep one target to one writer.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vantmoor::storage
