/*
 * Quotes a rejection message as a JSON string; bytes from 0x80 up pass unchanged, so it must
 * already be UTF-8.
 */
#include "platform/web_view_shell.h"

namespace vantmoor::platform {

CommandOutcome CommandOutcome::reject_text(std::string_view message) {
  std::string json = "\"";
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      static const char* hex = "0123456789abcdef";
      json += "\\u00";
      json += hex[byte >> 4];
      json += hex[byte & 15];
    } else {
      json += c;
    }
  }
  json += "\"";
  return {false, std::move(json)};
}

}  // namespace vantmoor::platform
