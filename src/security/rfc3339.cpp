/*
 * Converts between date-time text and UTC instants held as whole seconds plus nanoseconds. Parsing
 * moves one cursor from left to right, collects the fields, and checks the calendar only after the
 * text is used up. Formatting splits a clock time into the same two numbers and prints them. The
 * arithmetic is all on integers, so nothing is rounded; fraction digits after the ninth are read
 * and dropped.
 */
#include "security/rfc3339.h"

#include <cstdio>

namespace vantmoor::security {
namespace {

using namespace std::chrono;

// A cursor over text it does not own. A failed read leaves the position unchanged, which lets
// take_either try its second character and lets the parser test for "Z" before a sign.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    if (pos_ + count > text_.size())
      return std::nullopt;
    int value = 0;
    for (int k = 0; k < count; ++k) {
      char c = text_[pos_ + k];
      if (c < '0' || c > '9')
        return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(char expected) {
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool digit_next() const {
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Instant Instant::from(system_clock::time_point at) {
  auto since = duration_cast<nanoseconds>(at.time_since_epoch());
  // floor rounds towards the past, which keeps nanos from going negative before 1970: -0.25 s
  // becomes -1 second and 750000000 nanoseconds. Rounding towards zero would give a negative
  // remainder that does not fit the unsigned field.
  auto secs = floor<std::chrono::seconds>(since);
  return {secs.count(), static_cast<std::uint32_t>((since - secs).count())};
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  Reader in(text);
  auto year = in.digits(4);
  if (!year || !in.take('-'))
    return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-'))
    return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.take_either('T', 't'))
    return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.take(':'))
    return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.take(':'))
    return std::nullopt;
  auto second = in.digits(2);
  if (!second)
    return std::nullopt;

  std::uint32_t nanos = 0;
  if (in.take('.')) {
    if (!in.digit_next())
      return std::nullopt;
    // ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000. After nine digits `scale` is 0,
    // so more digits are consumed without effect and nanos stays below one second.
    std::uint32_t scale = 100000000;
    while (in.digit_next()) {
      int digit = *in.digits(1);
      nanos += digit * scale;
      scale /= 10;
    }
  }

  int offset_minutes = 0;
  if (!in.take_either('Z', 'z')) {
    // The sign is looked at before take_either consumes it, since that call does not tell which
    // character matched.
    char sign = in.peek();
    if (!in.take_either('+', '-'))
      return std::nullopt;
    auto off_hour = in.digits(2);
    if (!off_hour || !in.take(':'))
      return std::nullopt;
    auto off_minute = in.digits(2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59)
      return std::nullopt;
    // "+02:00" gives 120 and "-05:30" gives -330.
    offset_minutes = (*off_hour * 60 + *off_minute) * (sign == '-' ? -1 : 1);
  }
  if (!in.at_end())
    return std::nullopt;

  year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                      std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses dates such as 30 February. Second 60 is accepted in every minute, not just at the
  // end of a day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::int64_t days = sys_days(date).time_since_epoch().count();
  // Local time is UTC plus the offset, so the offset is subtracted: "1970-01-01T01:00:00+01:00"
  // gives 3600 - 3600 = 0.
  std::int64_t seconds =
      days * 86400 + *hour * 3600 + *minute * 60 + *second - std::int64_t{offset_minutes} * 60;
  return Instant{seconds, nanos};
}

std::string format_rfc3339_utc(system_clock::time_point at) {
  Instant instant = Instant::from(at);
  sys_seconds whole{std::chrono::seconds{instant.seconds}};
  // Flooring to the day keeps in_day within 0 to 86399 before 1970 too. An in_day of 3725 prints
  // as 01:02:05.
  sys_days days = floor<std::chrono::days>(whole);
  std::int64_t in_day = (whole - days).count();
  year_month_day date{days};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  std::string out = text;
  if (instant.nanos != 0) {
    char fraction[16];
    // Picks the shortest form that loses nothing: 500000000 prints ".500", 120000 prints ".000120"
    // and 1500 prints ".000001500".
    if (instant.nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", instant.nanos / 1000000);
    } else if (instant.nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", instant.nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", instant.nanos);
    }
    out += fraction;
  }
  return out + "+00:00";
}

}  // namespace vantmoor::security
