/*
 * Parses a version from back to front and ranks parsed versions. Build metadata is cut off first,
 * then the pre-release, so that exactly three dotted numbers must remain. Numbers stay strings of
 * digits, and the ranking depends on the parser having refused leading zeros; a version filled in
 * by other means must keep that rule.
 */
#include "security/semantic_version.h"

#include <algorithm>

namespace vantmoor::security {
namespace {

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

// Gives nullopt at the first bad part. An empty text counts as one empty part, so "1.0.0-" and
// "1.0.0+" fail. With `numeric_rule` on, as for a pre-release, "01" is refused but "01a" passes;
// build metadata may hold "01".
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

// Numeric parts have no leading zeros, so the longer number is the larger.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  // At equal length, text order is numeric order. The size test above is what puts "9" below "10",
  // which text order alone would reverse.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric)
    return compare_numbers(a, b);
  if (a_numeric != b_numeric)
    return a_numeric ? -1 : 1;  // numeric identifiers rank lower
  // This is byte order, so capitals rank below small letters: "RC" comes before "alpha".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemanticVersion> read_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The "+" has to be found before the "-", because build metadata may contain dashes: "1.0.0+a-b"
  // has no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build)
      return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates. In "1.0.0-rc-1" the pre-release is the single identifier
  // "rc-1".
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
  // Drops every leading small "v", so "vv1.0.0" becomes "1.0.0"; a capital "V" stays.
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto part : {&SemanticVersion::major, &SemanticVersion::minor, &SemanticVersion::patch}) {
    if (int order = compare_numbers(a.*part, b.*part); order != 0)
      return order;
  }
  // A pre-release ranks below its release.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? 1 : -1;
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
      return order;
  }
  // When the shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  // Zero means equal rank, not equality: "1.0.0+a" and "1.0.0+b" get here, yet operator== tells
  // them apart.
  return 0;
}

}  // namespace vantmoor::security
