#include "engine/capped_body.h"

#include <algorithm>

namespace vantmoor::engine {
namespace {

// Bytes asked for per read of the body.
constexpr std::uint64_t kReadChunk = 131072;

}  // namespace

Result<std::string> read_body_up_to(platform::HttpResponse& response, std::uint64_t most) {
  const std::optional<std::uint64_t> declared = response.content_length();
  const std::uint64_t room = declared ? std::min(*declared, most) : most;
  std::string body;
  // The one allocation: a buffer that grew as bytes came would, at each step,
  // hold the old buffer and one twice its size at once.
  body.reserve(static_cast<std::size_t>(room));
  while (body.size() < room) {
    const std::size_t before = body.size();
    const auto ask = static_cast<std::size_t>(std::min(kReadChunk, room - before));
    body.resize(before + ask);
    ASSIGN_OR_RETURN(const std::size_t got, response.read(body.data() + before, ask));
    body.resize(before + got);
    if (got == 0)
      break;
  }
  return body;
}

}  // namespace vantmoor::engine
