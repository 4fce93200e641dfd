#include "common/path_components.h"

namespace vantmoor {

std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const std::filesystem::path& component : path) {
    if (!component.empty())
      components.push_back(component);
  }
  return components;
}

}  // namespace vantmoor
