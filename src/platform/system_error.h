// The operating system's text for an error number, as every I/O message ends.
#pragma once

#include <string>

namespace vantmoor::platform {

// "<system message> (os error <n>)", e.g. "No such file or directory (os error 2)".
std::string system_error_text(int error_number);

// The same for the calling thread's current errno.
std::string last_system_error_text();

}  // namespace vantmoor::platform
