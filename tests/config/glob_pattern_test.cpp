/*
 * Pins down which labels a compiled glob pattern matches and which pattern texts are refused. Both
 * tests run a table through compile_glob_pattern: the first then calls matches() on the result,
 * the second compares the error text word for word. A new rule is therefore covered by adding a
 * row.
 */
#include "config/glob_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vantmoor::config {
namespace {

TEST(GlobPattern, MatchesWholeLabelsByEachForm) {
  struct Case {
    const char* pattern;
    std::string label;
    bool matches;
  };
  const Case cases[] = {
      // No wildcard: the exact text, letter case included.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      // "*": any run within one segment.
      {"*", "", true},
      {"*", "settings", true},
      {"*", "main/child", false},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "main/2", false},
      {"*-window", "-window", true},
      {"*-window", "game-window", true},
      {"*-window", "window", false},
      {"*a*b", "xaYaab", true},
      {"*a*b", "xaYaba", false},
      {"a*a*a", "aa", false},
      // "**": any run across segments, standing alone between slashes.
      {"**", "", true},
      {"**", "a/b/c", true},
      {"a/**", "a/", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**", "b/c", false},
      {"**/b", "b", true},
      {"**/b", "a/b", true},
      {"**/b", "x/y/b", true},
      {"**/b", "ab", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**/*", "a/b", true},
      // "?": one character, not "/", one code point even when several bytes.
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "/", false},
      {"?", "\xc3\xa9", true},
      {"win?ow", "window", true},
      {"win?ow", "win/ow", false},
      // Character classes, ranges and negation.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[a-cx-z]", "y", true},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[!a-c]", "/", false},
      {"[]a]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "x", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[-z]", "-", true},
      {"[[]", "[", true},
      {"[\xc3\xa9-\xc3\xab]", "\xc3\xaa", true},
      {"[\xc3\xa9-\xc3\xab]", "e", false},
      // Backslash escapes: the next character stands for itself.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\[main\\]", "[main]", true},
      {"\\\\", "\\", true},
      {"[\\]]", "]", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\!a]", "!", true},
      // A label that is not UTF-8 matches nothing.
      {"*", "\xff", false},
  };
  for (const Case& c : cases) {
    auto pattern = compile_glob_pattern(c.pattern);
    // Fatal, because the pattern is dereferenced on the next line.
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.matches)
        << "pattern \"" << c.pattern << "\" against \"" << c.label << "\"";
    // text() has to give back the source pattern, with its escapes and wildcards intact.
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(GlobPattern, RefusesMalformedPatternsWithTheReason) {
  struct Case {
    std::string pattern;
    std::string message;
  };
  // Positions count from 1 and point at where the trouble starts, not where it is noticed: "main["
  // reports 5, the bracket, and "[z-a]" reports 2, the start of the range. In "[]" and "[!]" the
  // bracket counts as a member, which leaves the class open. A backslash that ends an open class
  // is reported as the unclosed class. The last two rows are an overlong encoding and an encoded
  // surrogate, both invalid in UTF-8.
  const Case cases[] = {
      {"[abc", "Invalid glob pattern \"[abc\": unclosed character class at character 1"},
      {"main[", "Invalid glob pattern \"main[\": unclosed character class at character 5"},
      {"[]", "Invalid glob pattern \"[]\": unclosed character class at character 1"},
      {"[!]", "Invalid glob pattern \"[!]\": unclosed character class at character 1"},
      {"[a-", "Invalid glob pattern \"[a-\": unclosed character class at character 1"},
      {"[a-\\", "Invalid glob pattern \"[a-\\\": unclosed character class at character 1"},
      {"[z-a]", "Invalid glob pattern \"[z-a]\": reversed character range at character 2"},
      {"main\\", "Invalid glob pattern \"main\\\": lone backslash at the end"},
      {"a**",
       "Invalid glob pattern \"a**\": \"**\" must stand alone between slashes at character 2"},
      {"**a",
       "Invalid glob pattern \"**a\": \"**\" must stand alone between slashes at character 1"},
      {"***",
       "Invalid glob pattern \"***\": \"**\" must stand alone between slashes at character 1"},
      {"a/***/b",
       "Invalid glob pattern \"a/***/b\": \"**\" must stand alone between slashes at character 3"},
      {"\xff", "Invalid glob pattern \"\xff\": not valid UTF-8"},
      {"\xc0\xaf", "Invalid glob pattern \"\xc0\xaf\": not valid UTF-8"},
      {"\xed\xa0\x80", "Invalid glob pattern \"\xed\xa0\x80\": not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto pattern = compile_glob_pattern(c.pattern);
    // Fatal, as error() is read next and has a meaning only for a failed compile.
    ASSERT_FALSE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.error(), c.message);
  }
}

}  // namespace
}  // namespace vantmoor::config
