// The process's resident memory as the kernel counts it, for benchmarks that
// hold a goal on peak memory.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace vantmoor::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when unknown.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Sets the peak resident memory back to the current one.
inline void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace vantmoor::bench
