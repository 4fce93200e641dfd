// Small byte-level tests shared by the trust rules.
#pragma once

#include <string>
#include <string_view>

namespace vantmoor::security {

// 64 characters of "0"-"9" and "a"-"f": the only accepted digest text.
bool is_lower_hex_digest(std::string_view text);

// Empty once leading and trailing Unicode white space is removed.
bool is_blank(std::string_view utf8);

// True when the text holds a code point below U+0020 or in U+007F..U+009F.
bool has_control_character(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view text);

bool ends_with(std::string_view text, std::string_view ending);

}  // namespace vantmoor::security
