// Shared by the POSIX implementations only: the EINTR retry and the failure
// that carries the current errno's text. Never included above src/platform.
#pragma once

#include <cerrno>

#include "common/result.h"
#include "platform/fault_point.h"
#include "platform/system_error.h"

namespace vantmoor::platform {

// Repeats a system call while it is interrupted by a signal.
template <typename Call>
auto retry_on_eintr(Call&& call) {
  auto result = call();
  while (result == -1 && errno == EINTR)
    result = call();
  return result;
}

// The failure of the system call that just set errno.
inline Failure errno_failure() {
  return Failure{last_system_error_text()};
}

inline Failure errno_failure(int error_number) {
  return Failure{system_error_text(error_number)};
}

// The failure a test fault point stands in for (an I/O error unless the
// test armed another).
inline Failure injected_failure() {
  return Failure{system_error_text(last_fault_error())};
}

}  // namespace vantmoor::platform
