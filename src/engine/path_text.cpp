#include "engine/path_text.h"

namespace vantmoor::engine {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  bool valid = false;
  // The whole sequence when valid; else the maximal subpart that one U+FFFD
  // replaces (at least the lead byte).
  std::size_t length = 1;
};

// The second byte's range excludes overlong forms, surrogates and code
// points above U+10FFFF.
Sequence read_sequence(std::string_view bytes, std::size_t at) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80)
    return {true, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {false, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size())
      return {false, i};
    auto byte = static_cast<unsigned char>(bytes[at + i]);
    unsigned char min = i == 1 ? low : 0x80;
    unsigned char max = i == 1 ? high : 0xBF;
    if (byte < min || byte > max)
      return {false, i};
  }
  return {true, length};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Sequence sequence = read_sequence(bytes, at);
    if (sequence.valid)
      text.append(bytes.substr(at, sequence.length));
    else
      text.append(kReplacement);
    at += sequence.length;
  }
  return text;
}

}  // namespace vantmoor::engine
