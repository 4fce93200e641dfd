/*
 * Turns version text into numbers and identifier lists, and ranks the results. parse_version cuts
 * the text from the back: build metadata first, then the pre-release, then three numbers.
 * compare_precedence goes through the parts in order of weight and stops at the first difference;
 * its identifier comparison relies on the ban on leading zeros that parsing enforces.
 */
#include "common/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vantmoor {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero (but "0" itself), within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  // A value past 64 bits comes back as an error, so 18446744073709551616 is refused rather than
  // wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers have no leading zero.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text,
                                                          bool numeric_rule) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    // Without a dot this takes the whole rest. A trailing dot, as in "a.", leaves an empty last
    // part, which is_identifier refuses.
    const std::string_view part = text.substr(0, dot);
    if (!is_identifier(part) ||
        (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0'))
      return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos)
      return parts;
    text.remove_prefix(dot + 1);
  }
}

int compare_numbers(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  // Comparing lengths needs no conversion, so numbers too long for 64 bits still rank correctly,
  // and "10" beats "9" despite its smaller first byte.
  if (a_numeric && b_numeric && a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  if (a_numeric != b_numeric)
    return a_numeric ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

Failure invalid(std::string_view text) {
  return Failure{"invalid semantic version: \"" + std::string(text) + "\""};
}

}  // namespace

Result<SemanticVersion> parse_version(std::string_view text) {
  std::string_view rest = text;
  SemanticVersion version;
  // The plus is handled before the dash because build metadata may hold hyphens: "1.0.0+a-b" has
  // no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = split_identifiers(rest.substr(plus + 1), false);
    if (!build)
      return invalid(text);
    version.build_metadata = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(rest.substr(dash + 1), true);
    if (!pre)
      return invalid(text);
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return invalid(text);
    const auto number = read_number(rest.substr(0, dot));
    if (!number)
      return invalid(text);
    *numbers[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

// Zero does not imply equality: 1.0.0+a and 1.0.0+b are level here but differ under ==.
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
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

}  // namespace vantmoor
