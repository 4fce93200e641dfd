/*
 * Tests a path as a whole first, then cuts it at each "/" and puts every segment through a
 * character rule and a device-name rule. The path is never normalised: it passes as written or
 * fails with the message of the first rule it breaks.
 */
#include "security/package_path.h"

#include <algorithm>
#include <string>

#include "security/limits.h"

namespace vantmoor::security {
namespace {

constexpr const char* kUnsafePath = "Package contains an unsafe path";
constexpr const char* kUnsafeWindowsPath = "Package contains an unsafe Windows path";
constexpr const char* kReservedName = "Package contains a reserved Windows filename";

bool is_safe_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..")
    return false;
  // Windows drops trailing blanks and dots, so "a.txt." would name the same file as "a.txt".
  if (segment.back() == ' ' || segment.back() == '.')
    return false;
  for (char c : segment) {
    auto byte = static_cast<unsigned char>(c);
    // Only printable ASCII passes, so later case folding of paths needs to handle no other
    // letters.
    if (byte < 0x20 || byte > 0x7E)
      return false;
    if (std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

bool is_reserved_name(std::string_view segment) {
  // "con.tar.gz" gives the stem "con", then "CON", which is in the table. Without a dot the whole
  // segment is the stem.
  std::string stem(segment.substr(0, segment.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return std::find(std::begin(RESERVED_DEVICE_NAMES), std::end(RESERVED_DEVICE_NAMES), stem) !=
         std::end(RESERVED_DEVICE_NAMES);
}

}  // namespace

Result<void> check_package_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_PACKAGE_PATH_LEN || path.front() == '/' ||
      path.find('\\') != std::string_view::npos) {
    return Failure{kUnsafePath};
  }
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // For "a/b" this yields "a" and then "b". "a//b" and "a/" yield an empty segment, which
    // is_safe_segment refuses.
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_safe_segment(segment))
      return Failure{kUnsafeWindowsPath};
    if (is_reserved_name(segment))
      return Failure{kReservedName};
    if (slash == std::string_view::npos)
      return success();
    start = slash + 1;
  }
}

}  // namespace vantmoor::security
