/*
 * Matches the four ELF magic bytes; shorter input gives false.
 */
#include "platform/native_program.h"

namespace vantmoor::platform {

bool is_native_program(std::string_view bytes) {
  // Split in two so that the hex escape does not swallow the E.
  constexpr std::string_view kElfMagic(
      "\x7f"
      "ELF",
      4);
  return bytes.starts_with(kElfMagic);
}

}  // namespace vantmoor::platform
