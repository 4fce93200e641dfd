#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/path_components.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode))
    return EntryKind::kFile;
  if (S_ISDIR(mode))
    return EntryKind::kDirectory;
  if (S_ISLNK(mode))
    return EntryKind::kSymlink;
  return EntryKind::kOther;
}

std::optional<EntryKind> kind_of_dirent_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kSymlink;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return EntryKind::kOther;
  }
}

// The folder a path's final component lies in, "." for a bare name.
fs::path parent_or_current(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The opened file as a writer, or the open's failure.
Result<WritableFile> writable(Result<RegularFile> opened) {
  if (!opened)
    return opened.failure();
  return WritableFile(std::move(opened->fd));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Collects the entries of an open folder; takes ownership of `fd`.
Result<std::vector<DirectoryEntry>> read_entries(UniqueFd fd) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir)
    return errno_failure();
  fd.release();
  std::vector<DirectoryEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr)
      break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::optional<EntryKind> kind = kind_of_dirent_type(entry->d_type);
    if (!kind) {
      struct stat info;
      if (int error = stat_at(::dirfd(dir.get()), entry->d_name, info); error != 0)
        return errno_failure(error);
      kind = kind_of_mode(info.st_mode);
    }
    entries.push_back({std::string(name), *kind});
  }
  if (errno != 0)
    return errno_failure();
  return entries;
}

// The parent folder of a path, or the failure that kept it from being opened.
Result<OpenedParent> parent_of(const fs::path& path) {
  OpenedParent parent = open_parent_keeping_error(path);
  if (parent.error != 0)
    return resolution_failure(parent.error);
  return parent;
}

// Opening a folder to sync it may fail for want of a descriptor or memory,
// which a moment later is there again; such an open is tried a few times.
constexpr int kSyncOpenAttempts = 3;

bool is_passing_open_failure(int error) {
  return error == EMFILE || error == ENOMEM || error == EINTR;
}

// Opens for syncing the folder that `open` reaches, trying again only after a
// passing failure of the open itself.
template <typename Open>
Opened open_folder_for_sync(Open&& open) {
  for (int attempt = 1;; ++attempt) {
    Opened folder;
    if (fault_point("fs.open_directory_for_sync"))
      folder.error = last_fault_error();
    else
      folder = open();
    if (folder.error == 0 || attempt == kSyncOpenAttempts || !is_passing_open_failure(folder.error))
      return folder;
  }
}

// Forces the entries of an open folder to the disk. A failed fsync is never
// tried again: Linux reports a writeback error once, so a later fsync that
// passes says nothing of the entries the failed one lost.
Result<void> sync_open_folder(Opened folder) {
  if (folder.error != 0)
    return resolution_failure(folder.error);
  if (fault_point("fs.sync_directory"))
    return injected_failure();
  if (::fsync(folder.fd.get()) != 0)
    return errno_failure();
  return success();
}

// The sync of a folder in which a rename took effect, `location` being any
// descriptor of it (O_PATH included). A failure says that the rename happened
// but may not survive a crash (kNotDurable), so that the caller keeps or
// undoes it rather than answer as if nothing changed.
Result<void> sync_after_rename(int location) {
  auto synced = sync_open_folder(open_folder_for_sync(
      [&] { return open_beneath_keeping_error(location, fs::path(), O_RDONLY | O_DIRECTORY, 0); }));
  if (synced)
    return success();
  Failure failure = std::move(synced).failure();
  failure.kind = FailureKind::kNotDurable;
  return failure;
}

// Deletes the folder `name` inside `parent_fd` with everything below it,
// opening each level relative to the one above and never through a link.
// Beneath a registered root a link met gives the link refusal.
Result<void> remove_tree_at(int parent_fd, const char* name, bool beneath_root) {
  Opened opened = open_at(parent_fd, name, O_RDONLY | O_DIRECTORY, 0);
  if (opened.error != 0) {
    const int error = opened.error;
    return resolution_failure(beneath_root ? link_or_error(parent_fd, name, error) : error);
  }
  UniqueFd folder = std::move(opened.fd);
  UniqueFd listing_fd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing_fd.valid())
    return errno_failure();
  ASSIGN_OR_RETURN(std::vector<DirectoryEntry> entries, read_entries(std::move(listing_fd)));
  for (const DirectoryEntry& entry : entries) {
    if (entry.kind == EntryKind::kDirectory) {
      RETURN_IF_ERROR(remove_tree_at(folder.get(), entry.name.c_str(), beneath_root));
    } else if (int error = remove_at(folder.get(), entry.name.c_str(), false); error != 0) {
      return errno_failure(error);
    }
    (void)fault_point("fs.remove_tree.entry");
  }
  folder.reset();
  if (int error = remove_at(parent_fd, name, true); error != 0)
    return errno_failure(error);
  return success();
}

}  // namespace

Result<std::optional<EntryInfo>> inspect_entry(const fs::path& path) {
  struct stat info;
  if (lies_beneath_registered_root(path)) {
    OpenedParent parent = open_parent_keeping_error(path);
    if (parent.error == ENOENT)
      return std::optional<EntryInfo>();
    if (parent.error != 0)
      return resolution_failure(parent.error);
    if (int error = stat_at(parent.fd.get(), parent.name.c_str(), info); error != 0) {
      if (error == ENOENT)
        return std::optional<EntryInfo>();
      return errno_failure(error);
    }
  } else if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return std::optional<EntryInfo>();
    return errno_failure();
  }
  return std::optional<EntryInfo>(EntryInfo{kind_of_mode(info.st_mode),
                                            static_cast<std::uint64_t>(info.st_size),
                                            static_cast<std::uint64_t>(info.st_nlink)});
}

Result<void> make_directories(const fs::path& path) {
  if (fault_point("fs.make_directories"))
    return injected_failure();
  fs::path folder = without_trailing_separator(path);
  if (folder.empty())
    return success();
  if (lies_beneath_registered_root(folder)) {
    OpenedParent parent = open_parent_keeping_error(folder);
    if (parent.error == ENOENT) {
      RETURN_IF_ERROR(make_directories(folder.parent_path()));
      parent = open_parent_keeping_error(folder);
    }
    if (parent.error != 0)
      return resolution_failure(parent.error);
    const int error = make_folder_at(parent.fd.get(), parent.name.c_str());
    if (error == 0)
      return success();
    struct stat info;
    if (error == EEXIST && stat_at(parent.fd.get(), parent.name.c_str(), info) == 0) {
      if (S_ISDIR(info.st_mode))
        return success();
      if (S_ISLNK(info.st_mode))
        return resolution_failure(kLinkRefused);
    }
    return errno_failure(error);
  }
  if (::mkdir(folder.c_str(), FOLDER_MODE) == 0)
    return success();
  int error = errno;
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    RETURN_IF_ERROR(make_directories(folder.parent_path()));
    if (::mkdir(folder.c_str(), FOLDER_MODE) == 0)
      return success();
    error = errno;
  }
  if (error == EEXIST) {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return success();
  }
  return errno_failure(error);
}

Result<void> make_directory(const fs::path& path) {
  if (fault_point("fs.make_directories"))
    return injected_failure();
  ASSIGN_OR_RETURN(OpenedParent parent, parent_of(path));
  if (int error = make_folder_at(parent.fd.get(), parent.name.c_str()); error != 0)
    return errno_failure(error);
  return success();
}

Result<void> WritableFile::append(std::string_view bytes) {
  if (fault_point("fs.write"))
    return injected_failure();
  while (!bytes.empty()) {
    ssize_t written =
        retry_on_eintr([&] { return ::write(fd_.get(), bytes.data(), bytes.size()); });
    if (written < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

Result<void> WritableFile::sync() {
  if (fault_point("fs.sync"))
    return injected_failure();
  if (retry_on_eintr([&] { return ::fsync(fd_.get()); }) != 0)
    return errno_failure();
  return success();
}

Result<void> WritableFile::close() {
  if (int error = fd_.close(); error != 0)
    return errno_failure(error);
  return success();
}

Result<WritableFile> create_fresh_file(const fs::path& path) {
  if (fault_point("fs.create_file"))
    return injected_failure();
  return writable(create_fresh_file(path, FILE_MODE));
}

Result<WritableFile> create_new_file(const fs::path& path) {
  if (fault_point("fs.create_file"))
    return injected_failure();
  return writable(open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, FILE_MODE));
}

Result<void> sync_directory(const fs::path& path) {
  return sync_open_folder(open_folder_for_sync(
      [&] { return open_path_keeping_error(path, O_RDONLY | O_DIRECTORY, 0); }));
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (fault_point("fs.replace_file"))
    return injected_failure();
  ASSIGN_OR_RETURN(OpenedParent source, parent_of(from));
  ASSIGN_OR_RETURN(OpenedParent target, parent_of(to));
  if (int error = rename_at(source.fd.get(), source.name.c_str(), target.fd.get(),
                            target.name.c_str(), /*replace_file=*/true);
      error != 0)
    return errno_failure(error);
  return sync_after_rename(target.fd.get());
}

Result<void> move_directory(const fs::path& from, const fs::path& to) {
  if (fault_point("fs.move_directory"))
    return injected_failure();
  ASSIGN_OR_RETURN(OpenedParent source, parent_of(from));
  ASSIGN_OR_RETURN(OpenedParent target, parent_of(to));
  // Plain rename would replace an empty folder at `to`.
  if (int error = rename_at(source.fd.get(), source.name.c_str(), target.fd.get(),
                            target.name.c_str(), /*replace_file=*/false);
      error != 0)
    return errno_failure(error);
  RETURN_IF_ERROR(sync_after_rename(target.fd.get()));
  if (parent_or_current(from) != parent_or_current(to))
    RETURN_IF_ERROR(sync_after_rename(source.fd.get()));
  return success();
}

Result<std::vector<DirectoryEntry>> list_directory(const fs::path& path) {
  if (fault_point("fs.list_directory"))
    return injected_failure();
  Opened folder = open_path_keeping_error(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (folder.error != 0)
    return resolution_failure(folder.error);
  return read_entries(std::move(folder.fd));
}

Result<void> remove_tree(const fs::path& path) {
  if (fault_point("fs.remove_tree"))
    return injected_failure();
  fs::path folder = without_trailing_separator(path);
  if (!folder.has_filename())
    return errno_failure(EINVAL);  // a root or an empty path is never deleted
  ASSIGN_OR_RETURN(OpenedParent parent, parent_of(folder));
  return remove_tree_at(parent.fd.get(), parent.name.c_str(), parent.beneath_root);
}

}  // namespace vantmoor::platform
