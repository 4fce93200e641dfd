// Shows a folder to the user in the desktop's file manager.
#pragma once

#include <string>

#include "common/result.h"

namespace vantmoor::platform {

// Starts the desktop's opener ("xdg-open") with the folder as its one
// argument (no shell in between, so blanks need no quoting) and returns at
// once; the child is reaped in the background. Failure: "program not found"
// when the opener is not installed, else the system's error text.
Result<void> open_folder_in_file_manager(const std::string& folder);

}  // namespace vantmoor::platform
