// The running processes with the executable each was started from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::filesystem::path executable;
};

class ProcessLister {
 public:
  virtual ~ProcessLister() = default;

  // A fresh snapshot at every call. Processes whose executable path the
  // system does not reveal are left out; a failure to list at all is an error.
  virtual Result<std::vector<ProcessInfo>> snapshot() const = 0;
};

}  // namespace vantmoor::platform
