// RFC 3339 date-times: a strict reader (date, "T", time with an optional
// fraction, "Z" or a numeric offset) and the launcher's UTC writer.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantmoor::security {

// A point in UTC time; covers years 0000 to 9999 exactly, unlike nanosecond time points.
struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 to 999999999

  auto operator<=>(const Instant&) const = default;

  static Instant from(std::chrono::system_clock::time_point at);
  Instant plus(std::chrono::seconds delta) const { return {seconds + delta.count(), nanos}; }
};

// nullopt unless the whole text is one valid RFC 3339 date-time. A leap
// second (":60") counts as the first instant of the next minute.
std::optional<Instant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when it is not
// zero, then "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace vantmoor::security
