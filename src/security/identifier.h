// Identifiers (game ids, versions): 1 to 80 bytes of ASCII letters, digits,
// "-", "." and "_", not beginning with ".".
#pragma once

#include <string_view>

#include "common/result.h"

namespace vantmoor::security {

bool is_identifier(std::string_view text);

// Fails with "Invalid " followed by `label`.
Result<void> check_identifier(std::string_view text, std::string_view label);

}  // namespace vantmoor::security
