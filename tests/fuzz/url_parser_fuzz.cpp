// The URL parser that every fetched address and redirect goes through: what
// it accepts serialises to a text that parses to the same URL and serialises
// to itself, on its own and relative to a base.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/whatwg_url.h"
#include "fuzz/fuzz_check.h"

namespace {

void check_serialisation(const vantmoor::url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = vantmoor::url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == parsed);
  FUZZ_CHECK(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = vantmoor::url::parse(input))
    check_serialisation(*parsed);
  static const vantmoor::url::Url base =
      *vantmoor::url::parse("https://distribution.example/distribution/stable/feed.json?x#y");
  if (auto resolved = vantmoor::url::parse(input, base))
    check_serialisation(*resolved);
  return 0;
}
