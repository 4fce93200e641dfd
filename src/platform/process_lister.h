// The running processes with the executable each was started from, its
// arguments and its working folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::filesystem::path executable;
  // As the process shows them now (the first is the name it was started
  // by); empty when the system does not reveal them. (The "= {}" lets a
  // designated initializer leave these two out without a warning.)
  std::vector<std::string> arguments = {};
  // Empty when the system does not reveal it.
  std::filesystem::path working_folder = {};
};

class ProcessLister {
 public:
  virtual ~ProcessLister() = default;

  // A fresh snapshot at every call. Processes whose executable path the
  // system does not reveal are left out; a listed process whose arguments or
  // working folder cannot be read is listed without them. A failure to list
  // at all is an error.
  virtual Result<std::vector<ProcessInfo>> snapshot() const = 0;
};

}  // namespace vantmoor::platform
