// The settings argument of save_settings, as the page sends it: any bytes are
// read as a JSON value, and the settings taken from it are written into a
// state record and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "records/json_value.h"
#include "records/record_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace records = vantmoor::records;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = records::parse_json_value(input);
  if (!value)
    return 0;
  (void)records::describe_json_value(*value);
  auto settings = records::settings_command_argument(*value);
  if (!settings)
    return 0;

  records::PersistentState state;
  state.settings = *settings;
  std::string written;
  records::serialize_persistent_state(state, written);
  auto again = records::parse_persistent_state(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->settings == *settings);
  return 0;
}
