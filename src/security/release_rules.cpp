/*
 * Decides whether a release record is acceptable by running a chain of tests that stops at the
 * first failure. Identity and listing come first, then version, metadata limits and adapter, then
 * the archive's address, digest and sizes, and near the end the file inventory. Later tests lean
 * on earlier ones: the screenshot prefix is built from an id that has passed the identifier and
 * path rules, and the inventory is walked only once its file count is bounded. The record is read
 * and not changed.
 */
#include "security/release_rules.h"

#include <limits>
#include <string>
#include <unordered_set>

#include "security/address_rules.h"
#include "security/identifier.h"
#include "security/limits.h"
#include "security/package_path.h"
#include "security/text_rules.h"

namespace vantmoor::security {
namespace {

constexpr const char* kBadScreenshotName = "Invalid screenshot filename or description";

bool is_screenshot_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

Result<void> check_screenshot(const records::Screenshot& shot, const std::string& game_id,
                              const TrustPolicy& policy) {
  // With the id "chess", a path of "/media/chess-board_1.png" under the distribution origin leaves
  // "board_1.png" as `rest` and "board_1" as `name`. A url shorter than the prefix compares
  // unequal, so the substr below stays in range.
  std::string prefix = policy.distribution_origin + "/media/" + game_id + "-";
  if (shot.url.compare(0, prefix.size(), prefix) != 0) {
    return Failure{"Invalid screenshot origin or game"};
  }
  std::string_view rest = std::string_view(shot.url).substr(prefix.size());
  // Both endings are 4 bytes long, which is why one fixed subtraction strips either. A bare ".png"
  // passes here and is refused below for its empty name.
  if (rest.size() < 4 || !(ends_with(rest, ".jpg") || ends_with(rest, ".png"))) {
    return Failure{"Invalid screenshot format"};
  }
  std::string_view name = rest.substr(0, rest.size() - 4);
  if (name.empty() || name.size() > MAX_SCREENSHOT_NAME_LEN)
    return Failure{kBadScreenshotName};
  for (char c : name) {
    // With no dot, slash, "?" or "%" allowed, the name cannot add a folder, a query or an escaped
    // character to the url.
    if (!is_screenshot_name_byte(c))
      return Failure{kBadScreenshotName};
  }
  if (is_blank(shot.alt) || shot.alt.size() > MAX_SCREENSHOT_ALT_LEN ||
      has_control_character(shot.alt)) {
    return Failure{kBadScreenshotName};
  }
  return success();
}

Result<void> check_listing(const records::Listing& listing, const std::string& game_id,
                           const TrustPolicy& policy) {
  // Requirements may be absent, but when present they must not be blank. The text limits count
  // bytes, so non-ASCII text reaches them with fewer characters.
  bool within_limits =
      !is_blank(listing.description) && listing.description.size() <= MAX_DESCRIPTION_LEN &&
      (!listing.requirements || (!is_blank(*listing.requirements) &&
                                 listing.requirements->size() <= MAX_REQUIREMENTS_LEN)) &&
      listing.screenshots.size() <= MAX_SCREENSHOTS;
  if (!within_limits)
    return Failure{"Release listing exceeds its limits"};
  for (const auto& shot : listing.screenshots) {
    RETURN_IF_ERROR(check_screenshot(shot, game_id, policy));
  }
  return success();
}

bool has_upper_case(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      return true;
  }
  return false;
}

bool is_supported_adapter(const records::Release& release) {
  // Adapter and protocol are accepted only as a pair; "windows-portable" with "fixture-v1" is
  // refused.
  return (release.adapter == "windows-portable" && release.protocol == "portable-v1") ||
         (release.adapter == "fixture" && release.protocol == "fixture-v1");
}

// The file inventory: safe unique paths, digests, the listed executable, the
// sizes adding up, and no file standing where another needs a folder.
Result<void> check_inventory(const records::Release& release) {
  // Paths are stored in lower case because Windows normally ignores case in file names:
  // "Data/a.txt" and "data/A.txt" would land on one file. check_package_path has already limited
  // them to ASCII, so ascii_lower folds every letter.
  std::unordered_set<std::string> lower_paths;
  bool executable_listed = false;
  std::uint64_t total = 0;
  for (const auto& file : release.files) {
    RETURN_IF_ERROR(check_package_path(file.path));
    if (!is_lower_hex_digest(file.sha256) || !lower_paths.insert(ascii_lower(file.path)).second) {
      return Failure{"Release contains a duplicate file or invalid hash"};
    }
    // This comparison keeps case, so the executable must be spelled exactly as in the list.
    if (file.path == release.executable)
      executable_listed = true;
    // The room left is tested before adding. An unsigned sum would wrap silently, and a wrapped
    // total could then equal unpackedSize.
    if (file.size > std::numeric_limits<std::uint64_t>::max() - total) {
      return Failure{"Package size overflow"};
    }
    total += file.size;
  }
  // A second pass is needed because the colliding file may come later in the list than the path
  // that needs the folder. For "a/b/c.txt" it looks up "a" and "a/b"; the full path is not looked
  // up, so a file does not collide with itself.
  for (const auto& file : release.files) {
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      if (lower_paths.count(ascii_lower(std::string_view(file.path).substr(0, slash)))) {
        return Failure{"Package has a file/directory collision"};
      }
    }
  }
  if (!executable_listed || total != release.unpackedSize) {
    return Failure{"Release file inventory does not match its package metadata"};
  }
  return success();
}

}  // namespace

Result<void> validate_release(const records::Release& release, const TrustPolicy& policy) {
  if (!is_identifier(release.id))
    return Failure{"Invalid game ID"};
  // An id must also pass as a path, which refuses device names such as "nul" and a trailing dot.
  RETURN_IF_ERROR(check_package_path(release.id));
  if (release.listing)
    RETURN_IF_ERROR(check_listing(*release.listing, release.id, policy));
  // This runs after the listing, so an id with capitals and a bad listing reports the listing's
  // fault.
  if (has_upper_case(release.id))
    return Failure{"Game IDs must be lowercase"};
  RETURN_IF_ERROR(check_identifier(release.version, "version"));
  if (release.title.empty() || release.title.size() > MAX_TITLE_LEN ||
      release.changelog.size() > MAX_CHANGELOG_LEN || release.protocol.empty() ||
      release.protocol.size() > MAX_PROTOCOL_LEN) {
    return Failure{"Release metadata exceeds its limits"};
  }
  if (!is_supported_adapter(release)) {
    return Failure{"This game requires an unsupported launcher adapter"};
  }
  if (release.localOnly) {
    return Failure{"Private local-build receipts are unavailable in this launcher"};
  }
  ASSIGN_OR_RETURN(auto archive_url, check_release_url(release.archiveUrl));
  if (archive_url.scheme == "http" && release.adapter != "fixture") {
    return Failure{"Plain HTTP packages are allowed only for the harmless local fixture"};
  }
  if (release.archiveSize == 0)
    return Failure{"Release archive size is empty"};
  if (!is_lower_hex_digest(release.archiveSha256) || release.archiveSize > MAX_ARCHIVE_SIZE ||
      release.unpackedSize == 0 || release.unpackedSize > MAX_UNPACKED_SIZE ||
      release.files.empty() || release.files.size() > MAX_RELEASE_FILES) {
    return Failure{"Invalid release size, hash, or file count"};
  }
  RETURN_IF_ERROR(check_package_path(release.executable));
  // The ending is matched with case, so "game.EXE" is refused.
  if (!ends_with(release.executable, ".exe")) {
    return Failure{"Only a signed package's Windows executable may be launched"};
  }
  RETURN_IF_ERROR(check_inventory(release));
  if (release.assemblyRecipe) {
    return Failure{"This launcher accepts complete signed packages only"};
  }
  return success();
}

}  // namespace vantmoor::security
