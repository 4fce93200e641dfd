// Texts of the invalid-type and invalid-value errors: "invalid type: " + the
// found value + ", expected " + what was expected.
#pragma once

#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace vantmoor::records {

// Shortest round-trip digits in positional notation: "1.0", "100.0", "0.001",
// "100000000000000000000.0", "0.00000015".
std::string describe_float(double value);
// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string describe_number(const JsonNumber& number);
// "string \"x\"", the text with debug escapes for quotes and control characters.
std::string describe_string(std::string_view text);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);

}  // namespace vantmoor::records
