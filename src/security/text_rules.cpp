/*
 * Tests and folds text for the trust rules, partly byte by byte and partly by code point. The code
 * point loops have no increment of their own: they rely on next_code_point to move `i` forward.
 */
#include "security/text_rules.h"

#include <cstdint>

#include "records/text_trim.h"

namespace vantmoor::security {

using records::is_unicode_white_space;
using records::next_code_point;

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // The first code point that is not white space settles the answer, and empty text counts as
    // blank.
    if (!is_unicode_white_space(next_code_point(utf8, i)))
      return false;
  }
  return true;
}

bool has_control_character(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = next_code_point(utf8, i);
    // The text must be decoded for this test: bytes 0x80 to 0x9F also occur inside ordinary
    // characters, such as U+00C9, stored as C3 89.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      return true;
  }
  return false;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = p[i];
    std::size_t length;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      // Lead bytes C0 and C1 could only begin overlong two-byte forms. Starting at C2 excludes
      // them, so the overlong test below needs only lengths 3 and 4.
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view ending) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // ending.
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

}  // namespace vantmoor::security
