/*
 * Takes a write through guard, folder creation, temporary file, sync, close and rename, returning
 * at the first step that fails. The target itself is touched only by the final rename.
 */
#include "storage/atomic_write.h"

#include <string>

#include "platform/current_process.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"

namespace vantmoor::storage {

namespace fs = std::filesystem;

fs::path temporary_path_for(const fs::path& target) {
  fs::path temporary = target;
  // The leftover parsers in data_root_layout.cpp expect this exact form, so both change together.
  // Targets that differ only in extension share one temporary name: a.json and a.txt both give
  // a.tmp-4711.
  temporary.replace_extension("tmp-" + std::to_string(platform::current_process_id()));
  return temporary;
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  RETURN_IF_ERROR(guard_launcher_path(target));
  fs::path parent = target.parent_path();
  // Refuses "dir/", which has no file name, and a bare "state.json", whose parent is empty.
  if (!target.has_filename() || parent.empty())
    return Failure{"Missing parent directory"};
  if (auto made = platform::make_directories(parent); !made)
    return io_failure(IO_CREATE_DIRECTORY, made.failure());

  fs::path temporary = temporary_path_for(target);
  // Repeats the walk because the parent folders may not have existed when the target was guarded.
  RETURN_IF_ERROR(guard_launcher_path(temporary));
  // Created fresh without following a link, so a link planted after the
  // guard is refused and a hard link planted there is never written through.
  auto file = platform::create_fresh_file(temporary);
  if (!file)
    return io_failure(IO_WRITE_STATE, file.failure());
  if (auto written = file->append(bytes); !written)
    return io_failure(IO_PERSIST_STATE, written.failure());
  // Must precede the rename, or a crash could leave the target's name on bytes that had not
  // reached the disk.
  if (auto synced = file->sync(); !synced)
    return io_failure(IO_PERSIST_STATE, synced.failure());
  if (auto closed = file->close(); !closed)
    return io_failure(IO_PERSIST_STATE, closed.failure());

  platform::fault_point("atomic_write.before_replace");
  if (auto replaced = platform::replace_file(temporary, target); !replaced) {
    Failure failure = io_failure(IO_COMMIT_STATE, replaced.failure());
    // io_failure may build a new Failure from the text alone, so the kind has to be copied over.
    failure.kind = replaced.failure().kind;  // kNotDurable: the target holds the bytes
    return failure;
  }
  return success();
}

}  // namespace vantmoor::storage
