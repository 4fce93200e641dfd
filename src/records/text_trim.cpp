#include "records/text_trim.h"

#include <cstdint>

namespace vantmoor::records {
namespace {

// Length of the Unicode white-space character that starts `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty())
    return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D))
    return 1;
  auto decoded = [&](std::size_t length) -> std::uint32_t {
    if (text.size() < length)
      return 0;
    std::uint32_t cp = length == 2 ? (c & 0x1F) : (c & 0x0F);
    for (std::size_t i = 1; i < length; ++i)
      cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
  };
  std::size_t length = c >= 0xE0 && c < 0xF0 ? 3 : (c >= 0xC0 && c < 0xE0 ? 2 : 0);
  if (length == 0)
    return 0;
  std::uint32_t cp = decoded(length);
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
               cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? length : 0;
}

std::size_t trailing_space_length(std::string_view text) {
  // Try the one-, two- and three-byte characters that can end the text.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    if (leading_space_length(tail) == length)
      return length;
  }
  return 0;
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  while (std::size_t n = leading_space_length(text))
    text.remove_prefix(n);
  while (std::size_t n = trailing_space_length(text))
    text.remove_suffix(n);
  return std::string(text);
}

}  // namespace vantmoor::records
