// Shared by the POSIX implementations only: the start of a detached program
// from an open descriptor (process_spawn.h), for callers that branch on the
// error number. Never included above src/platform.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantmoor::platform {

// Starts the program open at `program` as start_detached_process describes,
// with `arguments` as its argument list (the first its own name) and the
// folder open at `working_folder` as its working folder. Answers 0 with the
// child's identifier in `pid`, or the error number of the step that failed,
// in the launcher or in the child before the program replaced it (then the
// child is collected and nothing runs).
int start_from_descriptor(int program, const std::vector<std::string>& arguments,
                          int working_folder, pid_t& pid);

}  // namespace vantmoor::platform
