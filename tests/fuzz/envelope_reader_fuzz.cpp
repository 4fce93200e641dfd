// The signed feed's outer document: any bytes in, and every envelope read is
// written back and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/record_round_trip.h"
#include "records/record_io.h"

namespace {

void write_envelope(const vantmoor::records::Envelope& envelope, std::string& out) {
  out += "{\"payload\":";
  vantmoor::records::escape_json_string(out, envelope.payload);
  out += ",\"signature\":";
  vantmoor::records::escape_json_string(out, envelope.signature);
  out += "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vantmoor::fuzz::check_round_trip<vantmoor::records::Envelope>(
      input, vantmoor::records::parse_envelope, write_envelope);
  return 0;
}
