// The running processes with the executable each was started from and the
// game mark in its environment (game_mark.h); the arguments and working
// folder of the marked ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::filesystem::path executable;
  // The value of the first game mark in the environment the process was
  // started with; none when it has none or the system does not reveal it.
  // (The "= {}" lets a designated initializer leave these out without a
  // warning.)
  std::optional<std::string> game_mark = {};
  // Read for a marked process only. As the process shows them now (the
  // first is the name it was started by); empty when the system does not
  // reveal them.
  std::vector<std::string> arguments = {};
  // Read for a marked process only; empty when the system does not reveal it.
  std::filesystem::path working_folder = {};
};

class ProcessLister {
 public:
  virtual ~ProcessLister() = default;

  // A fresh snapshot at every call. A process whose main thread has ended
  // while others run on is read through one of those. Processes whose
  // executable path the system does not reveal are left out; a listed process whose environment,
  // arguments or working folder cannot be read is listed without them. Only
  // the few marked processes cost more than two reads. A failure to list at
  // all is an error.
  virtual Result<std::vector<ProcessInfo>> snapshot() const = 0;
};

}  // namespace vantmoor::platform
