// Facts about the running process.
#pragma once

#include <cstdint>

namespace vantmoor::platform {

std::uint32_t current_process_id();

}  // namespace vantmoor::platform
