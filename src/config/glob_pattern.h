// Glob patterns over labels and addresses, compiled once and matched many times.
//
// Syntax (letter case counts; "/" separates the segments of a label or address):
//   *       any run of characters without a "/", also the empty one
//   **      any run of characters, "/" included; it must stand as a whole segment
//           ("**", "a/**", "**/b", "a/**/b"); "**/" also matches no segment at all
//   ?       one character other than "/"
//   [abc]   one of the listed characters; "a-z" is a range, "]" first and "-"
//           first or last are plain members
//   [!abc]  one character other than "/" that is not listed
//   \c      the character c itself, whatever it is
// Patterns and texts are UTF-8; a wildcard stands for one code point, not one byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::config {

class GlobPattern {
 public:
  // The text the pattern was compiled from.
  const std::string& text() const { return text_; }

  // Whether the whole of `candidate` matches. Text that is not valid UTF-8
  // matches nothing.
  bool matches(std::string_view candidate) const;

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.text_ == b.text_; }

 private:
  friend Result<GlobPattern> compile_glob_pattern(std::string_view text);

  struct CharRange {
    char32_t first;
    char32_t last;
  };
  enum class TokenKind {
    kLiteral,      // `literal`
    kAnyChar,      // ?
    kAnyRun,       // *
    kAnyPath,      // ** at the end of the pattern
    kAnySegments,  // **/ : nothing, or anything that ends with "/"
    kCharClass,    // [..] with `ranges`, [!..] when `negated`
  };
  struct Token {
    TokenKind kind = TokenKind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<CharRange> ranges;
  };

  bool matches_one(const Token& token, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// Compiles `text`, or fails with "Invalid glob pattern \"<text>\": <reason>"
// for an unclosed or reversed character class, a lone trailing backslash, a
// "**" that shares its segment with other characters, "***", or invalid UTF-8.
Result<GlobPattern> compile_glob_pattern(std::string_view text);

}  // namespace vantmoor::config
