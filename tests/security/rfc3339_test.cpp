/*
 * Checks the timestamp parser and formatter against fixed values and against each other. Parsed
 * times are compared as whole seconds since 1970 plus nanoseconds, so different spellings of one
 * instant must come out equal and instants must order by time. Refused text gives an empty result,
 * and formatted text is compared exactly before one value goes back through the parser.
 */
#include "security/rfc3339.h"

#include <gtest/gtest.h>

namespace vantmoor::security {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ParsesInstantsWithOffsets) {
  auto utc = parse_rfc3339("2030-01-01T00:00:00Z");
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->seconds, 1893456000);
  EXPECT_EQ(parse_rfc3339("2030-01-01T01:00:00+01:00"), utc);
  // The offset is subtracted to reach UTC, so 23:30 at -00:30 becomes 00:00 on the next day, here
  // also the next year.
  EXPECT_EQ(parse_rfc3339("2029-12-31T23:30:00-00:30"), utc);
  EXPECT_EQ(parse_rfc3339("2030-01-01t00:00:00z"), utc);
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), (Instant{0, 0}));
  // Nanoseconds count forward from the second below, so half a second before the epoch is second
  // -1 plus 500000000, not second 0 minus a half.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.5Z"), (Instant{-1, 500000000}));
  EXPECT_EQ(parse_rfc3339("2024-02-29T12:00:00.123456789123Z")->nanos, 123456789u);
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00Z")->seconds, -62167219200);
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z")->seconds, 253402300799);
  // Second 60 is accepted as a leap second and lands on the first second of the next minute, while
  // 61 is refused below.
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), parse_rfc3339("2017-01-01T00:00:00Z"));
  EXPECT_LT(*utc, *parse_rfc3339("2030-01-01T00:00:00.000000001Z"));
  EXPECT_LT(*parse_rfc3339("2030-01-01T00:00:00.999999999Z"),
            *parse_rfc3339("2030-01-01T00:00:01Z"));
}

TEST(Rfc3339, RefusesEverythingElse) {
  const char* bad[] = {
      "",
      "2030-01-01",
      "2030-01-01T00:00Z",
      "2030-01-01 00:00:00Z",
      "2030-01-01T00:00:00",
      "2030-01-01T00:00:00.Z",
      "2030-01-01T00:00:00+0100",
      "2030-01-01T00:00:00+24:00",
      "2030-01-01T00:00:00+01:60",
      "2030-13-01T00:00:00Z",
      "2030-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2030-04-31T00:00:00Z",
      "2030-01-01T24:00:00Z",
      "2030-01-01T00:60:00Z",
      "2030-01-01T00:00:61Z",
      "2030-1-01T00:00:00Z",
      "+2030-01-01T00:00:00Z",
      "2030-01-01T00:00:00Z ",
      " 2030-01-01T00:00:00Z",
      "2030-01-01T00:00:00ZZ",
      "2030-01-01T00:00:00,5Z",
  };
  for (const char* text : bad)
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Rfc3339, FormatsUtcWithTheShortestExactFraction) {
  auto at = sys_days{2026y / March / 1} + 9h + 5min + 7s;
  EXPECT_EQ(format_rfc3339_utc(at), "2026-03-01T09:05:07+00:00");
  EXPECT_EQ(format_rfc3339_utc(at + 123ms), "2026-03-01T09:05:07.123+00:00");
  // Fraction digits come in groups of three: 123400us prints as .123400, not .1234 and not
  // .123400000.
  EXPECT_EQ(format_rfc3339_utc(at + 123400us), "2026-03-01T09:05:07.123400+00:00");
  EXPECT_EQ(format_rfc3339_utc(at + 123456700ns), "2026-03-01T09:05:07.123456700+00:00");
  EXPECT_EQ(format_rfc3339_utc(sys_days{1969y / December / 31} + 23h + 59min + 59s),
            "1969-12-31T23:59:59+00:00");
  auto round_trip = parse_rfc3339(format_rfc3339_utc(at + 5ns));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, Instant::from(at + 5ns));
}

}  // namespace
}  // namespace vantmoor::security
