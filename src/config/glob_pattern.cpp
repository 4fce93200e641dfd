/*
 * Compiles a glob into a flat list of tokens and matches a text by carrying the set of reachable
 * positions through that list, one token at a time, so it never backtracks. Pattern and candidate
 * pass through the same strict decoder first, which makes every index and wildcard count code
 * points instead of bytes. Compiling stops at the first fault and returns a failure, so a pattern
 * comes out whole or not at all. Matching only reads the tokens and keeps its working arrays
 * local.
 */
#include "config/glob_pattern.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vantmoor::config {
namespace {

constexpr char32_t kSlash = U'/';

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    // The least value that needs this many bytes. The bytes C0 AF decode to 0x2F, below 0x80, and
    // are refused, so "/" has only one spelling.
    char32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
      smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    // Catches a sequence cut off by the end of the text before the loop below reads its bytes; i
    // is below the size, so the subtraction cannot wrap.
    if (text.size() - i < length)
      return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return std::nullopt;
    out.push_back(value);
    i += length;
  }
  return out;
}

Failure invalid(std::string_view text, const std::string& reason) {
  return Failure{"Invalid glob pattern \"" + std::string(text) + "\": " + reason};
}

std::string at_character(std::size_t index) {
  return " at character " + std::to_string(index + 1);
}

}  // namespace

Result<GlobPattern> compile_glob_pattern(std::string_view text) {
  auto decoded = decode_utf8(text);
  if (!decoded)
    return invalid(text, "not valid UTF-8");
  const std::vector<char32_t>& chars = *decoded;
  const std::size_t n = chars.size();

  using Token = GlobPattern::Token;
  using Kind = GlobPattern::TokenKind;
  std::vector<Token> tokens;
  auto literal = [](char32_t c) {
    Token token;
    token.kind = Kind::kLiteral;
    token.literal = c;
    return token;
  };
  auto of_kind = [](Kind kind) {
    Token token;
    token.kind = kind;
    return token;
  };
  // "**" may only follow the start of the pattern or a segment's end.
  auto at_segment_start = [&tokens] {
    if (tokens.empty())
      return true;
    const Token& last = tokens.back();
    return last.kind == Kind::kAnySegments ||
           (last.kind == Kind::kLiteral && last.literal == kSlash);
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'\\') {
      if (i + 1 == n)
        return invalid(text, "lone backslash at the end");
      tokens.push_back(literal(chars[i + 1]));
      i += 2;
    } else if (c == U'?') {
      tokens.push_back(of_kind(Kind::kAnyChar));
      ++i;
    } else if (c == U'*') {
      std::size_t run = 1;
      // Takes the whole run of stars, so "***" is rejected as a run of three and not read as "**"
      // followed by "*".
      while (i + run < n && chars[i + run] == U'*')
        ++run;
      if (run == 1) {
        tokens.push_back(of_kind(Kind::kAnyRun));
        ++i;
        continue;
      }
      const std::size_t after = i + run;
      const bool alone = run == 2 && at_segment_start() && (after == n || chars[after] == kSlash);
      if (!alone)
        return invalid(text, "\"**\" must stand alone between slashes" + at_character(i));
      if (after == n) {
        tokens.push_back(of_kind(Kind::kAnyPath));
        i = after;
      } else {
        tokens.push_back(of_kind(Kind::kAnySegments));
        i = after + 1;  // the "/" belongs to "**/"
      }
    } else if (c == U'[') {
      Token token = of_kind(Kind::kCharClass);
      std::size_t j = i + 1;
      if (j < n && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      const std::string unclosed = "unclosed character class" + at_character(i);
      // Reads one member character, which a backslash may escape.
      auto member = [&](std::size_t& at) -> std::optional<char32_t> {
        // Advances the caller's index past the escape and the character. A backslash at the very
        // end gives no member, which the callers report as an unclosed class.
        if (at < n && chars[at] == U'\\')
          ++at;
        if (at >= n)
          return std::nullopt;
        return chars[at++];
      };
      bool first = true;
      while (true) {
        if (j >= n)
          return invalid(text, unclosed);
        // A "]" in first place is a member, so "[]a]" lists "]" and "a", while "[]" stays
        // unclosed. An escaped "]" never gets here, since it is read together with its backslash.
        if (chars[j] == U']' && !first)
          break;
        const std::size_t member_start = j;
        auto low = member(j);
        if (!low)
          return invalid(text, unclosed);
        char32_t high = *low;
        // A hyphen directly before "]" is left for the next round as a plain member: "[a-]" lists
        // "a" and "-".
        if (j + 1 < n && chars[j] == U'-' && chars[j + 1] != U']') {
          ++j;
          auto upper = member(j);
          if (!upper)
            return invalid(text, unclosed);
          high = *upper;
          if (high < *low)
            return invalid(text, "reversed character range" + at_character(member_start));
        }
        // A single character is stored as a range with equal ends, so matching needs only one kind
        // of test.
        token.ranges.push_back({*low, high});
        first = false;
      }
      tokens.push_back(std::move(token));
      i = j + 1;
    } else {
      tokens.push_back(literal(c));
      ++i;
    }
  }

  GlobPattern pattern;
  pattern.text_ = std::string(text);
  pattern.tokens_ = std::move(tokens);
  return pattern;
}

bool GlobPattern::matches_one(const Token& token, char32_t c) const {
  switch (token.kind) {
    case TokenKind::kLiteral:
      return c == token.literal;
    case TokenKind::kAnyChar:
      return c != kSlash;
    case TokenKind::kCharClass: {
      const bool listed = std::any_of(token.ranges.begin(), token.ranges.end(),
                                      [c](CharRange r) { return r.first <= c && c <= r.last; });
      // A negated class refuses "/" even though it is not listed, but a plain class such as "[/]"
      // may match one.
      return token.negated ? !listed && c != kSlash : listed;
    }
    // The remaining kinds can consume any number of characters, so `matches` handles them itself.
    default:
      return false;
  }
}

bool GlobPattern::matches(std::string_view candidate) const {
  auto decoded = decode_utf8(candidate);
  if (!decoded)
    return false;
  const std::vector<char32_t>& chars = *decoded;
  const std::size_t m = chars.size();

  // reached[k]: the tokens so far can consume exactly the first k characters.
  std::vector<char> reached(m + 1, 0);
  std::vector<char> next(m + 1, 0);
  reached[0] = 1;
  for (const Token& token : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    switch (token.kind) {
      case TokenKind::kAnyRun: {
        bool running = false;
        for (std::size_t k = 0; k <= m; ++k) {
          // A star keeps running until it would cross a slash: from position 0 in "ab/c" it
          // reaches 0, 1 and 2, but not 3. At k = 0 `running` is still false, so chars[k - 1] is
          // not read.
          running = reached[k] || (running && chars[k - 1] != kSlash);
          next[k] = running;
        }
        break;
      }
      case TokenKind::kAnyPath: {
        bool running = false;
        for (std::size_t k = 0; k <= m; ++k) {
          running = running || reached[k];
          next[k] = running;
        }
        break;
      }
      case TokenKind::kAnySegments: {
        bool started = false;  // some start lies before k
        for (std::size_t k = 0; k <= m; ++k) {
          if (k > 0)
            started = started || reached[k - 1];
          // Either nothing is consumed, or the consumed part ends in a slash: from position 0 in
          // "a/b" this reaches 0 and 2. `started` is false at k = 0, which keeps the index in
          // range.
          next[k] = reached[k] || (started && chars[k - 1] == kSlash);
        }
        break;
      }
      default:
        for (std::size_t k = 0; k < m; ++k) {
          if (reached[k] && matches_one(token, chars[k]))
            next[k + 1] = 1;
        }
        break;
    }
    // The old positions end up in `next`, which is cleared at the top of the next round.
    std::swap(reached, next);
  }
  // Only a match that ends at the last character counts, so an empty pattern matches just the
  // empty text.
  return reached[m] != 0;
}

}  // namespace vantmoor::config
