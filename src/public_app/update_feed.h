// The launcher's update feed: one JSON object served over HTTPS,
//
//   {"version":"0.2.8","notes":"Fixes ..." or null,
//    "url":"https://<distribution host>/distribution/launcher/files/<sha256>/<name>.exe",
//    "signature":"<Base64 of the installer's minisign signature file>"}
//
// read strictly: an object with these keys only, each once; "version", "url"
// and "signature" strings, "notes" a string or null (absent counts as null).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantmoor::app {

// The largest feed document read.
inline constexpr std::size_t UPDATE_FEED_SIZE_LIMIT = 1048576;

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;

  bool operator==(const UpdateFeed&) const = default;
};

// The reader's text (with its position) on failure; "version" must be a
// semantic version (leading "v"s allowed) and "url" an absolute address.
Result<UpdateFeed> parse_update_feed(std::string_view document);

}  // namespace vantmoor::app
