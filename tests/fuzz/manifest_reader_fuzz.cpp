// The signed feed's payload: any bytes in, and every manifest read is written
// back (releases in their stored form) and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/record_round_trip.h"
#include "records/record_io.h"
#include "support/test_signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vantmoor::fuzz::check_round_trip<vantmoor::records::Manifest>(
      input, vantmoor::records::parse_manifest,
      [](const vantmoor::records::Manifest& manifest, std::string& out) {
        out += vantmoor::test_support::manifest_json(manifest);
      });
  return 0;
}
