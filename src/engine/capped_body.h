// Reading an answer's body into memory up to a bound, in one buffer that is
// reserved once and never moves: the memory held is the bytes read, never
// a growing buffer's copy of them beside the buffer itself.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/http_client.h"

namespace vantmoor::engine {

// Reads the body of `response` until it ends or `most` bytes are held, and
// asks for no byte beyond `most`. When the answer declares a length of at
// most `most`, that many bytes are the body (the buffer holds no more);
// otherwise the buffer is reserved for `most` bytes, most of which the system
// only provides as they are written. A failed read gives the read's failure;
// the bytes read so far are dropped.
Result<std::string> read_body_up_to(platform::HttpResponse& response, std::uint64_t most);

}  // namespace vantmoor::engine
