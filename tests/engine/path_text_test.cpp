#include "engine/path_text.h"

#include <gtest/gtest.h>

namespace vantmoor::engine {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain/\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xAE", "plain/\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"a\xE2\x82", "a" + r},               // cut short at the end
      {"\xE2\x82x", r + "x"},               // cut short before another character
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xBF", r + r},                  // stray continuation bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
}

}  // namespace
}  // namespace vantmoor::engine
