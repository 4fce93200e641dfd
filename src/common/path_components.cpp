/*
 * Splits and trims paths by their text alone, without asking the disk, so ".." and symbolic links
 * stay unresolved.
 */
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

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  std::filesystem::path clean = path;
  // A root path is its own parent, so without the has_relative_path() test "/" would loop forever.
  while (!clean.has_filename() && clean.has_relative_path())
    clean = clean.parent_path();
  return clean;
}

}  // namespace vantmoor
