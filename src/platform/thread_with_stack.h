// A one-off thread with a stack of a chosen size, for work that needs a
// deeper stack than the system's default.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace vantmoor::platform {

// Linux keeps at most 15 bytes of a thread's name; longer names are cut.
inline constexpr std::size_t THREAD_NAME_LIMIT = 15;

// Runs `body` on a new thread with `stack_size` bytes of stack, named `name`
// (cut to THREAD_NAME_LIMIT bytes), and waits for it to end. The failure is
// the system's description of why the thread could not be started; `body` has
// not run then.
Result<void> run_on_thread_and_wait(std::string_view name, std::size_t stack_size,
                                    const std::function<void()>& body);

}  // namespace vantmoor::platform
