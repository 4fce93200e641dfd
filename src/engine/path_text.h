// Paths shown or compared as text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantmoor::engine {

// The bytes as UTF-8 text: every byte sequence that is not valid UTF-8
// becomes U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// A path's text form for the user and for comparisons (see lossy_utf8).
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace vantmoor::engine
