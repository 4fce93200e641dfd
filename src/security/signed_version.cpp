#include "security/signed_version.h"

#include <optional>
#include <string>
#include <vector>

namespace vantmoor::security {
namespace {

constexpr std::string_view VERSION_FIELD = "version:";

// A semantic version: every part that takes part in equality.
struct SemanticVersion {
  std::string major, minor, patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool operator==(const SemanticVersion&) const = default;
};

bool is_digits(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// A numeric part: digits without a leading zero (but "0" itself).
bool is_number(std::string_view text) {
  return is_digits(text) && (text.size() == 1 || text[0] != '0');
}

bool is_identifier(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

std::optional<std::vector<std::string>> split_identifiers(std::string_view text,
                                                          bool numeric_rule) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!is_identifier(part) || (numeric_rule && is_digits(part) && !is_number(part)))
      return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos)
      return parts;
    text.remove_prefix(dot + 1);
  }
}

std::optional<SemanticVersion> read_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build)
      return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1), true);
    if (!pre)
      return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::string* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::nullopt;
    std::string_view number = text.substr(0, dot);
    if (!is_number(number))
      return std::nullopt;
    *numbers[i] = std::string(number);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

std::optional<std::string_view> signed_version_field(std::string_view comment) {
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(VERSION_FIELD))
      return field.substr(VERSION_FIELD.size());
    if (tab == std::string_view::npos)
      return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

bool versions_match(std::string_view signed_text, std::string_view announced) {
  auto signed_version = read_semantic_version(without_leading_v(signed_text));
  auto announced_version = read_semantic_version(without_leading_v(announced));
  if (signed_version && announced_version)
    return *signed_version == *announced_version;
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
  if (versions_match(*signed_text, announced_version))
    return success();
  return Failure{"The update was signed for version " + std::string(*signed_text) +
                 " but the update endpoint announced version " + std::string(announced_version) +
                 ". The endpoint response may have been tampered with to force installing a "
                 "different release."};
}

}  // namespace vantmoor::security
