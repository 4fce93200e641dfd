// Whether bytes are a program this platform starts directly: the launcher
// accepts only such a file as its own installer.
#pragma once

#include <string_view>

namespace vantmoor::platform {

// True when `bytes` begin with the magic of this platform's native program
// format (the ELF magic here; "MZ" on Windows).
bool is_native_program(std::string_view bytes);

}  // namespace vantmoor::platform
