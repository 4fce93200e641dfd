/*
 * Trims text by decoded code points rather than bytes, so multi-byte white space is recognised
 * too. The trimmer walks the text once through next_code_point() and keeps the byte range that
 * spans the first to the last code point that is not white space.
 */
#include "records/text_trim.h"

namespace vantmoor::records {

std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80)
    return lead;
  std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + extra > text.size())
    return 0xFFFD;
  // Keeps the lead byte's value bits: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. E3
  // 80 80 starts as 3 and ends as 0x3000.
  std::uint32_t cp = lead & (0x3F >> extra);
  for (std::size_t k = 0; k < extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += extra;
  return cp;
}

bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim_unicode_white_space(std::string_view text) {
  // These starting values mean nothing was kept, so all-white text gives an empty string.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!is_unicode_white_space(next_code_point(text, i))) {
      if (begin == text.size())
        begin = start;
      end = i;
    }
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace vantmoor::records
