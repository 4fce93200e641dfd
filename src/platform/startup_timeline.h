// Start-up steps with their wall-clock times, for the window benchmark's
// timeline. Only a build with VANTMOOR_TESTING has them, and only when
// VANTMOOR_TEST_STARTUP_TIMELINE names a file: each step then appends one
// line "<step> <milliseconds since the Unix epoch, 3 decimals>" to it (the
// clock the page's performance.timeOrigin uses, so page marks line up).
// Elsewhere a step costs nothing and writes nothing.
#pragma once

#include <string_view>

namespace vantmoor::platform {

#ifdef VANTMOOR_TESTING
// Safe from any thread; a file that cannot be written is ignored.
void mark_startup_step(std::string_view step);
#else
inline void mark_startup_step(std::string_view) {}
#endif

}  // namespace vantmoor::platform
