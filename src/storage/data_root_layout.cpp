#include "storage/data_root_layout.h"

#include <algorithm>
#include <optional>

#include "platform/fs/file_system.h"
#include "platform/fs/regular_file_leftovers.h"
#include "security/identifier.h"
#include "security/release_channels.h"
#include "security/release_rules.h"
#include "security/text_rules.h"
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

// The extension an atomic write gives its temporary file, before the process id.
constexpr std::string_view kTemporaryExtension = ".tmp-";
constexpr std::string_view kPartExtension = ".part";
// A process id is at most 2^32 - 1: ten digits.
constexpr std::size_t kMaxProcessIdDigits = 10;

// A process id as the launcher writes it: decimal digits without a leading zero.
bool is_process_id_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxProcessIdDigits || text.front() == '0')
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The part of `name` before `infix` followed by a process id, or none.
std::optional<std::string_view> before_process_suffix(std::string_view name,
                                                      std::string_view infix) {
  const std::size_t at = name.rfind(infix);
  if (at == std::string_view::npos || !is_process_id_text(name.substr(at + infix.size())))
    return std::nullopt;
  return name.substr(0, at);
}

}  // namespace

std::optional<std::string> claimed_partial_file_name(std::string_view name) {
  std::optional<std::string_view> partial = before_process_suffix(name, platform::CLAIM_INFIX);
  if (!partial || !partial->ends_with(kPartExtension) ||
      !security::is_lower_hex_digest(partial->substr(0, partial->size() - kPartExtension.size())))
    return std::nullopt;
  return std::string(*partial);
}

bool is_root_write_temporary(std::string_view name) {
  std::optional<std::string_view> stem = before_process_suffix(name, kTemporaryExtension);
  if (!stem)
    return false;
  // The names of the targets themselves, without their extension.
  if (fs::path(STATE_FILE_NAME).stem().native() == *stem)
    return true;
  // A catalog is cached for each channel the settings may select.
  return std::any_of(security::RELEASE_CHANNELS.begin(), security::RELEASE_CHANNELS.end(),
                     [&](std::string_view channel) {
                       return catalog_file_path(fs::path(), channel).stem().native() == *stem;
                     });
}

bool is_approval_write_temporary(std::string_view name) {
  std::optional<std::string_view> stem = before_process_suffix(name, kTemporaryExtension);
  return stem && security::is_lower_hex_digest(*stem);
}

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
