#include "maintenance/settle_write_leftovers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/fs/regular_file_leftovers.h"
#include "storage/data_root_layout.h"

namespace vantmoor::maintenance {

namespace fs = std::filesystem;

namespace {

// The regular files directly in `folder`; none when it cannot be listed.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  auto entries = platform::list_directory(folder);
  if (!entries)
    return names;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::kFile)
      names.push_back(entry.name);
  }
  return names;
}

// A claim's bytes are the partial download's: they go back under its name
// unless an entry is there, which is then the one that resumes. The move
// never replaces an entry that came meanwhile.
void settle_claim(const fs::path& downloads, const std::string& claim, const std::string& partial) {
  auto present = platform::inspect_entry(downloads / partial);
  if (!present)
    return;
  if (!*present)
    (void)platform::move_directory(downloads / claim, downloads / partial);
  else
    (void)platform::remove_regular_file(downloads / claim);
}

void remove_temporaries(const fs::path& folder, bool (*is_temporary)(std::string_view name)) {
  for (const std::string& name : files_in(folder)) {
    if (is_temporary(name))
      (void)platform::remove_regular_file(folder / name);
  }
}

}  // namespace

void settle_write_leftovers(const fs::path& data_root) {
  const fs::path downloads = storage::downloads_folder(data_root);
  for (const std::string& name : files_in(downloads)) {
    if (std::optional<std::string> partial = storage::claimed_partial_file_name(name))
      settle_claim(downloads, name, *partial);
  }
  remove_temporaries(data_root, storage::is_root_write_temporary);
  remove_temporaries(storage::approvals_folder(data_root), storage::is_approval_write_temporary);
}

}  // namespace vantmoor::maintenance
