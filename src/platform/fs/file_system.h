// The file-system services of the engine. Every function reports an
// operating-system failure as the system's error text alone
// ("No such file or directory (os error 2)"); the caller, which knows the
// action, adds its own "Cannot ...: " prefix. Descriptors are close-on-exec,
// EINTR is retried, and no function follows a symbolic link in the final
// component of a path unless its comment says so.
//
// A path below a registered data root (race_free_open.h) is reached beneath
// the root's descriptor: no link is followed anywhere on it, the final
// component included, whatever a comment below allows, and a link met there
// gives the link guard's message ("Launcher paths may not traverse symbolic
// links or junctions") in place of a system error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

enum class EntryKind { kFile, kDirectory, kSymlink, kOther };

struct EntryInfo {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  // Names of the entry; a file with more than one shares its data with
  // another name, perhaps outside the folder.
  std::uint64_t links = 1;
};

// The entry itself, never what a link points to. Nothing (nullopt) only when
// no entry exists there (ENOENT); every other failure, ENOTDIR and EACCES
// included, is an error.
Result<std::optional<EntryInfo>> inspect_entry(const std::filesystem::path& path);

// Creates the folder and every missing parent. An existing folder, or a link
// to one, counts as created. Parents made before a failure stay.
Result<void> make_directories(const std::filesystem::path& path);

// Creates one folder; an existing entry of that name is an error.
Result<void> make_directory(const std::filesystem::path& path);

// A file open for writing. Closing without close() ignores errors.
class WritableFile {
 public:
  explicit WritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // Writes all bytes, continuing after short writes.
  Result<void> append(std::string_view bytes);
  // Forces the file's data and size to the disk.
  Result<void> sync();
  Result<void> close();

 private:
  UniqueFd fd_;
};

// Creates a fresh, empty file for writing (O_CREAT | O_EXCL). A file of that
// name is removed first, never opened, so nothing reached through another
// name of it is written. A link in the final component is refused, never
// followed, and so is anything but a regular file. When another program
// keeps putting an entry at the name, it gives up after a few tries with
// EEXIST's text.
Result<WritableFile> create_fresh_file(const std::filesystem::path& path);

// Creates a new regular file for writing; fails when any entry of that name exists.
Result<WritableFile> create_new_file(const std::filesystem::path& path);

// Forces a folder's entries (names created, renamed or removed) to the disk.
// Only a failure to open the folder for want of a descriptor or memory
// (EMFILE, ENOMEM, EINTR) is tried again; a failed fsync never is, since
// Linux reports a writeback error once and a second fsync would pass.
Result<void> sync_directory(const std::filesystem::path& path);

// Renames a file onto `to`, replacing an existing file there, and returns
// only after the rename is on the disk (the parent folder is synced, as
// sync_directory does). When the rename took effect but the sync failed, the
// failure is of kind kNotDurable at once: `to` holds the file all the same,
// though a crash may yet undo the rename.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a folder (or any entry) to `to`, which must not exist: an existing
// entry there, even an empty folder, is never replaced. Returns after the
// move is on the disk. As with replace_file, a failure of kind kNotDurable
// means the move took effect and only the folder sync after it failed.
Result<void> move_directory(const std::filesystem::path& from, const std::filesystem::path& to);

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  // of the entry itself, links not followed
};

// The entries of a folder ("." and ".." left out), in the order the system
// yields them. A link in place of the folder is refused, as is a file.
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path);

// Deletes the folder and everything below it. Links inside are removed as
// entries, never followed; a link in place of the folder is refused. On
// failure what was already deleted stays deleted.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace vantmoor::platform
