#include "storage/data_root_layout.h"

#include <optional>

#include "platform/fs/file_system.h"
#include "security/identifier.h"
#include "security/release_rules.h"
#include "storage/io_messages.h"

namespace vantmoor::storage {

namespace fs = std::filesystem;

namespace {

// One component of the walk: the entry itself is examined, never a link's target.
Result<void> examine_component(const fs::path& built) {
  auto entry = platform::inspect_entry(built);
  if (!entry)
    return io_failure(IO_INSPECT_PATH, entry.failure());
  if (*entry && (*entry)->kind == platform::EntryKind::kSymlink)
    return platform::link_refused_failure();
  return success();  // present and no link, or absent: the walk goes on
}

}  // namespace

Result<void> guard_launcher_path(const fs::path& path) {
  // The prefix alone (a root name such as a drive) is never examined; the root
  // and every later component are.
  fs::path walked = path.root_name();
  if (path.has_root_directory()) {
    walked /= path.root_directory();
    RETURN_IF_ERROR(examine_component(walked));
  }
  for (const fs::path& component : path.relative_path()) {
    if (component.empty())
      continue;  // a trailing separator
    walked /= component;
    RETURN_IF_ERROR(examine_component(walked));
  }
  return success();
}

Result<fs::path> game_folder(const fs::path& data_root, std::string_view game_id) {
  RETURN_IF_ERROR(security::check_identifier(game_id, "game ID"));
  fs::path folder = games_folder(data_root) / game_id;
  RETURN_IF_ERROR(guard_launcher_path(folder));
  return folder;
}

Result<fs::path> version_folder(const fs::path& data_root, const records::Release& release,
                                const security::TrustPolicy& policy) {
  RETURN_IF_ERROR(security::validate_release(release, policy));
  ASSIGN_OR_RETURN(fs::path game, game_folder(data_root, release.id));
  fs::path folder = versions_folder(game) / release.archiveSha256;
  RETURN_IF_ERROR(guard_launcher_path(folder));
  return folder;
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  static constexpr std::string_view kUncPrefix = R"(\\?\UNC\)";
  static constexpr std::string_view kPrefix = R"(\\?\)";
  const std::string& text = path.native();
  if (text.starts_with(kUncPrefix))
    return fs::path(R"(\\)" + text.substr(kUncPrefix.size()));
  if (text.starts_with(kPrefix))
    return fs::path(text.substr(kPrefix.size()));
  return path;
}

fs::path lock_file_path(const fs::path& data_root) {
  return data_root / LOCK_FILE_NAME;
}

fs::path state_file_path(const fs::path& data_root) {
  return data_root / STATE_FILE_NAME;
}

fs::path catalog_file_path(const fs::path& data_root, std::string_view channel) {
  return data_root / ("catalog-" + std::string(channel) + ".json");
}

fs::path approvals_folder(const fs::path& data_root) {
  return data_root / APPROVALS_FOLDER;
}

fs::path downloads_folder(const fs::path& data_root) {
  return data_root / DOWNLOADS_FOLDER;
}

fs::path part_file_path(const fs::path& data_root, std::string_view archive_sha256) {
  return downloads_folder(data_root) / (std::string(archive_sha256) + ".part");
}

fs::path games_folder(const fs::path& data_root) {
  return data_root / GAMES_FOLDER;
}

fs::path versions_folder(const fs::path& game) {
  return game / VERSIONS_FOLDER;
}

fs::path data_folder(const fs::path& game) {
  return game / DATA_FOLDER;
}

fs::path stage_folder(const fs::path& game, std::string_view archive_sha256) {
  return versions_folder(game) / (std::string(STAGE_PREFIX) + std::string(archive_sha256));
}

fs::path repair_folder(const fs::path& game, std::string_view archive_sha256) {
  return versions_folder(game) / (std::string(REPAIR_PREFIX) + std::string(archive_sha256));
}

fs::path uninstall_folder(const fs::path& game) {
  return game / UNINSTALL_FOLDER;
}

fs::path runtime_folder(const fs::path& game) {
  return game / "diagnostics" / "runtime";
}

}  // namespace vantmoor::storage
