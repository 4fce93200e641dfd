// Shared by the POSIX implementations only: the start of a detached program
// (process_spawn.h), for callers that branch on the error number. Never
// included above src/platform.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantmoor::platform {

// Which file the child becomes: the one open at `descriptor` when it is 0
// or more (the kernel reads what that descriptor holds, whatever its name
// leads to meanwhile), otherwise the one `path` names when the child
// replaces itself.
struct ProgramImage {
  int descriptor = -1;
  std::string path;
};

// Starts `program` as start_detached_process describes, with `arguments` as
// its argument list (the first its own name), the folder open at
// `working_folder` as its working folder and, when `game_id` is not empty,
// the game mark naming it (child_environment). Answers 0 with the child's
// identifier in `pid`, or the error number of the step that failed, in the
// launcher or in the child before the program replaced it (then the child is
// collected and nothing runs).
int start_detached(const ProgramImage& program, const std::vector<std::string>& arguments,
                   int working_folder, std::string_view game_id, pid_t& pid);

}  // namespace vantmoor::platform
