/*
 * Tests identifiers byte by byte, with check_identifier() turning the verdict of is_identifier()
 * into a labelled failure.
 */
#include "security/identifier.h"

#include <string>

#include "security/limits.h"

namespace vantmoor::security {

bool is_identifier(std::string_view text) {
  // Emptiness must be tested before front(). The leading-dot rule excludes "." and "..", while
  // "1.2.3" passes.
  if (text.empty() || text.size() > MAX_IDENTIFIER_LEN || text.front() == '.')
    return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

Result<void> check_identifier(std::string_view text, std::string_view label) {
  if (!is_identifier(text))
    return Failure{"Invalid " + std::string(label)};
  return success();
}

}  // namespace vantmoor::security
