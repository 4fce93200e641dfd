// Every path under the data root is built here, and every launcher path is
// checked here for links before it is used.
//
//   launcher.lock                  the lock file, stays empty
//   state.json                     the persistent state
//   catalog-<channel>.json         envelope of the channel's last verified feed
//   approvals/<digest>.json        the envelope that approved an installed release
//   downloads/<archiveSha256>.part a partial package download
//   games/<id>/data                the game's player data, kept on uninstall
//   games/<id>/versions/<archiveSha256>           an installed version
//   games/<id>/versions/.stage-<archiveSha256>    extraction staging
//   games/<id>/versions/.repair-<archiveSha256>   a damaged version set aside
//   games/<id>/.uninstall-versions                the versions folder set aside
//   games/<id>/diagnostics/runtime                never written; counts for running detection
//
// Names of the launcher's own write schemes, left only by a process that died
// mid-write and settled at the next engine open:
//   state.tmp-<pid>, catalog-<channel>.tmp-<pid>  an atomic write's temporary file
//   approvals/<digest>.tmp-<pid>                  the same for an approval record
//   downloads/<archiveSha256>.part.claim-<pid>    a partial download claimed while checked
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/fs/race_free_open.h"
#include "records/feed_records.h"
#include "security/trust_policy.h"

namespace vantmoor::storage {

// Also what the file-system layer gives for a link it meets below the data
// root, where every path is reached without following links.
inline constexpr std::string_view LINK_REFUSED_MESSAGE = platform::LINK_REFUSED_TEXT;

inline constexpr std::string_view LOCK_FILE_NAME = "launcher.lock";
inline constexpr std::string_view STATE_FILE_NAME = "state.json";
inline constexpr std::string_view APPROVALS_FOLDER = "approvals";
inline constexpr std::string_view DOWNLOADS_FOLDER = "downloads";
inline constexpr std::string_view GAMES_FOLDER = "games";
inline constexpr std::string_view VERSIONS_FOLDER = "versions";
inline constexpr std::string_view DATA_FOLDER = "data";
inline constexpr std::string_view STAGE_PREFIX = ".stage-";
inline constexpr std::string_view REPAIR_PREFIX = ".repair-";
inline constexpr std::string_view UNINSTALL_FOLDER = ".uninstall-versions";

// Succeeds when no existing component of `path`, the root included, is a
// symbolic link; components that do not exist yet pass. A check at one
// moment: it holds no lock and creates nothing.
Result<void> guard_launcher_path(const std::filesystem::path& path);

// The path without a Windows verbatim prefix ("\\?\" or "\\?\UNC\").
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// data_root/games/<id> for a valid game identifier ("Invalid game ID"
// otherwise; upper-case letters pass), after the link guard.
Result<std::filesystem::path> game_folder(const std::filesystem::path& data_root,
                                          std::string_view game_id);

// data_root/games/<id>/versions/<archiveSha256> of a release that passes the
// release rules under `policy` (their message otherwise), after the link
// guard. Creates nothing.
Result<std::filesystem::path> version_folder(const std::filesystem::path& data_root,
                                             const records::Release& release,
                                             const security::TrustPolicy& policy);

// Builders of the fixed names; they check nothing.
std::filesystem::path lock_file_path(const std::filesystem::path& data_root);
std::filesystem::path state_file_path(const std::filesystem::path& data_root);
std::filesystem::path catalog_file_path(const std::filesystem::path& data_root,
                                        std::string_view channel);
std::filesystem::path approvals_folder(const std::filesystem::path& data_root);
std::filesystem::path downloads_folder(const std::filesystem::path& data_root);
std::filesystem::path part_file_path(const std::filesystem::path& data_root,
                                     std::string_view archive_sha256);
std::filesystem::path games_folder(const std::filesystem::path& data_root);
// Below a game folder (games/<id>).
std::filesystem::path versions_folder(const std::filesystem::path& game);
std::filesystem::path data_folder(const std::filesystem::path& game);
std::filesystem::path stage_folder(const std::filesystem::path& game,
                                   std::string_view archive_sha256);
std::filesystem::path repair_folder(const std::filesystem::path& game,
                                    std::string_view archive_sha256);
std::filesystem::path uninstall_folder(const std::filesystem::path& game);
std::filesystem::path runtime_folder(const std::filesystem::path& game);

// Parsers of the leftover names above; each recognises only what the
// launcher itself writes (a lower-case digest, a channel the settings allow,
// a process id in decimal without a leading zero) and nothing else.
// "<archiveSha256>.part.claim-<pid>" in downloads: the partial file's name
// "<archiveSha256>.part" it was claimed from.
std::optional<std::string> claimed_partial_file_name(std::string_view name);
// "state.tmp-<pid>" or "catalog-<channel>.tmp-<pid>" in the data root.
bool is_root_write_temporary(std::string_view name);
// "<digest>.tmp-<pid>" in approvals.
bool is_approval_write_temporary(std::string_view name);

}  // namespace vantmoor::storage
