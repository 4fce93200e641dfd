// Facts about the running process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantmoor::platform {

std::uint32_t current_process_id();

// The arguments the process was started with, without the program path.
// Empty when the system does not tell.
std::vector<std::string> current_process_arguments();

}  // namespace vantmoor::platform
