// A path's components for lexical comparisons of where a path lies.
#pragma once

#include <filesystem>
#include <vector>

namespace vantmoor {

// The components of `path` without the empty one a trailing separator adds,
// so "/a/b/" and "/a/b" compare alike.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// The same path without trailing separators, so that it names its last
// component ("/a/b/" as "/a/b"); "/" stays "/".
std::filesystem::path without_trailing_separator(const std::filesystem::path& path);

}  // namespace vantmoor
