#include "storage/safe_removal.h"

#include <string>
#include <vector>

#include "common/path_components.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"

namespace vantmoor::storage {

namespace fs = std::filesystem;

namespace {

// Strictly inside: the base's components start the target's, at least one
// more follows, and none of those is "." or "..", which could lead back out.
bool lies_strictly_inside(const fs::path& base, const fs::path& target) {
  std::vector<fs::path> base_parts = path_components(base);
  std::vector<fs::path> target_parts = path_components(target);
  if (base_parts.empty() || target_parts.size() <= base_parts.size())
    return false;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (base_parts[i] != target_parts[i])
      return false;
  }
  for (std::size_t i = base_parts.size(); i < target_parts.size(); ++i) {
    if (target_parts[i] == "." || target_parts[i] == "..")
      return false;
  }
  return true;
}

// The walk below a folder that already passed the path guard: each entry is
// examined as listed, without following it.
Result<void> guard_entries_below(const fs::path& folder) {
  ASSIGN_OR_RETURN(std::vector<platform::DirectoryEntry> entries, platform::list_directory(folder));
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::kSymlink)
      return platform::link_refused_failure();
    if (entry.kind == platform::EntryKind::kDirectory)
      RETURN_IF_ERROR(guard_entries_below(folder / entry.name));
  }
  return success();
}

}  // namespace

Result<void> guard_launcher_tree(const fs::path& folder) {
  RETURN_IF_ERROR(guard_launcher_path(folder));
  return guard_entries_below(folder);
}

Result<void> remove_staging_folder(const fs::path& base, const fs::path& target) {
  if (!lies_strictly_inside(base, target))
    return Failure{std::string(REMOVAL_REFUSED_MESSAGE)};
  RETURN_IF_ERROR(guard_launcher_path(target));
  auto entry = platform::inspect_entry(target);
  if (!entry || !*entry)
    return success();  // nothing to examine is nothing to delete
  RETURN_IF_ERROR(guard_launcher_tree(target));
  if (auto removed = platform::remove_tree(target); !removed)
    return io_failure(IO_CLEAR_STAGING, removed.failure());
  return success();
}

}  // namespace vantmoor::storage
