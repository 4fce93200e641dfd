// state.json: any bytes in, and every state read is written back and read
// again unchanged, byte for byte on the second write.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/record_round_trip.h"
#include "records/record_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vantmoor::fuzz::check_round_trip<vantmoor::records::PersistentState>(
      input, vantmoor::records::parse_persistent_state,
      [](const vantmoor::records::PersistentState& state, std::string& out) {
        vantmoor::records::serialize_persistent_state(state, out);
      });
  return 0;
}
