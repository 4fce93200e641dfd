// The operating system's process list.
#pragma once

#include <memory>

#include "platform/process_lister.h"

namespace vantmoor::platform {

// Reads the executable, arguments and working folder of every process from
// the system's process table. Stateless: one shared instance serves every
// thread.
std::shared_ptr<const ProcessLister> system_process_lister();

}  // namespace vantmoor::platform
