// Unicode text helpers shared by the records and the trust rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantmoor::records {

// Decodes the UTF-8 sequence at `i` and moves past it; a malformed byte comes
// out as U+FFFD (one byte consumed), which is neither white space nor a control.
std::uint32_t next_code_point(std::string_view text, std::size_t& i);

// The code points with the Unicode White_Space property.
bool is_unicode_white_space(std::uint32_t code_point);

// `text` without leading and trailing Unicode white space.
std::string trim_unicode_white_space(std::string_view text);

}  // namespace vantmoor::records
