/*
 * Reads the process identifier from the system and the argument list from /proc, splitting the
 * latter at its zero bytes.
 */
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/current_process.h"

namespace vantmoor::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::vector<std::string> current_process_arguments() {
  // The arguments as the kernel keeps them: each ended by a zero byte.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // Empty arguments are kept: "app", zero, zero, "x", zero yields "app", "" and "x". An unreadable
  // file gives empty text and so no arguments.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program's own name.
  if (!arguments.empty())
    arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace vantmoor::platform
