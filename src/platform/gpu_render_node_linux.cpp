/*
 * Scans the device folder and stops at the first render node this process may read and write; a
 * folder that cannot be opened counts as having none.
 */
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "platform/gpu_render_node.h"

namespace vantmoor::platform {

bool gpu_render_node_available(const std::string& device_folder) {
  // closedir runs on each return path, and not for a null folder.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(device_folder.c_str()), ::closedir);
  if (!folder)
    return false;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name.starts_with("renderD") &&
        ::access((device_folder + "/" + std::string(name)).c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace vantmoor::platform
