/*
 * Compares the version named inside a trusted comment with the one announced for an installer. One
 * helper finds the field, another compares the two texts, and the public function turns a missing
 * field or a mismatch into a message. The comment is taken as given, so the result means something
 * only if the comment's signature was verified beforehand.
 */
#include "security/signed_version.h"

#include <optional>
#include <string>

#include "common/semantic_version.h"

namespace vantmoor::security {
namespace {

constexpr std::string_view VERSION_FIELD = "version:";

std::optional<std::string_view> signed_version_field(std::string_view comment) {
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(VERSION_FIELD))
      return field.substr(VERSION_FIELD.size());
    // The last field has no tab after it, so it is tested before the search gives up. A bare
    // "version:" returns an empty view rather than nullopt and therefore counts as present.
    if (tab == std::string_view::npos)
      return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

bool versions_match(std::string_view signed_text, std::string_view announced) {
  auto signed_version = parse_version(without_leading_v(signed_text));
  auto announced_version = parse_version(without_leading_v(announced));
  if (signed_version && announced_version)
    return *signed_version == *announced_version;
  // If either text does not parse, both are compared as given, with any leading "v" still in
  // place.
  return signed_text == announced;
}

}  // namespace

Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version, bool require_signed_version) {
  std::optional<std::string_view> signed_text = signed_version_field(trusted_comment);
  if (!signed_text) {
    if (!require_signed_version)
      return success();
    return Failure{
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`."};
  }
  // A version that is present has to match even when `require_signed_version` is false; the flag
  // only excuses a missing one.
  if (versions_match(*signed_text, announced_version))
    return success();
  return Failure{"The update was signed for version " + std::string(*signed_text) +
                 " but the update endpoint announced version " + std::string(announced_version) +
                 ". The endpoint response may have been tampered with to force installing a "
                 "different release."};
}

}  // namespace vantmoor::security
