/*
 * Parses a version text strictly by peeling it from the right: build metadata goes first, then the
 * pre-release, and what is left must be exactly three numbers. Any breach ends the parse with a
 * failure quoting the whole input, so no partly filled version gets out.
 */
#include "config/semantic_version.h"

#include <charconv>

namespace vantmoor::config {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c))
      return false;
  }
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
  // Emptiness is tested separately because all_digits is true for empty text. "0" passes, "01"
  // does not.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and is
  // refused here.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers have no leading zero.
std::optional<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_rule) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty text, a leading or trailing dot and a double dot alike: "a..b" gives "a",
    // then an empty part.
    if (part.empty())
      return std::nullopt;
    for (char c : part) {
      if (!is_identifier_char(c))
        return std::nullopt;
    }
    if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0')
      return std::nullopt;
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos)
      return identifiers;
    start = dot + 1;
  }
}

Failure invalid(std::string_view text) {
  return Failure{"invalid semantic version: \"" + std::string(text) + "\""};
}

}  // namespace

Result<SemanticVersion> parse_version(std::string_view text) {
  std::string_view rest = text;
  SemanticVersion version;
  // The '+' must be cut before looking for '-', since build metadata may contain hyphens: in
  // "1.0.0+a-b" the hyphen starts no pre-release.
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(rest.substr(plus + 1), false);
    if (!build)
      return invalid(text);
    version.build_metadata = std::move(*build);
    rest = rest.substr(0, plus);
  }
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(rest.substr(dash + 1), true);
    if (!pre)
      return invalid(text);
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return invalid(text);
    const auto number = read_number(rest.substr(0, dot));
    if (!number)
      return invalid(text);
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

}  // namespace vantmoor::config
