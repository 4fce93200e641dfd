// Free space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace vantmoor::platform {

// Bytes an unprivileged writer may still use on the volume holding `path`
// (links followed); failure gives the system's error text.
Result<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace vantmoor::platform
