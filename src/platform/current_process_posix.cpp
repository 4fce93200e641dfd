#include <unistd.h>

#include "platform/current_process.h"

namespace vantmoor::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace vantmoor::platform
