/*
 * Renders JSON numbers and strings as the phrases that error messages show for them.
 * describe_float rearranges the digits that std::to_chars produces, describe_number puts them or
 * an integer behind a kind label, and describe_string quotes text and escapes its control
 * characters. Such a phrase is then handed as `found` to invalid_type_text or invalid_value_text,
 * which build the sentence JsonReader records as its error. The functions share no state.
 */
#include "records/json_describe.h"

#include <charconv>
#include <cmath>

namespace vantmoor::records {
namespace {

// "\u{1b}": the code point in lower-case hexadecimal without leading zeros.
void append_unicode_escape(std::string& out, unsigned code_point) {
  // Eight hexadecimal digits hold any 32-bit value, so to_chars cannot run out of room.
  char hex[8];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code_point, 16);
  (void)ec;
  out += "\\u{";
  out.append(hex, end);
  out += '}';
}

}  // namespace

// Shortest round-trip digits, always in plain positional notation (never an
// exponent), with ".0" added to a whole number: "1.0", "100.0", "0.00000015",
// "18446744073709552000.0".
std::string describe_float(double value) {
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text[0] == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  // Dropping the point leaves bare digits whose scale lives in the exponent alone: "1.25e+01"
  // becomes "125" with exponent 1.
  for (char c : text.substr(0, e))
    if (c != '.')
      digits.push_back(c);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a leading minus but no plus, so "+01" has to lose its sign first.
  if (exponent_text[0] == '+')
    exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  // All digits lie before the point: 100 arrives as "1e+02", so kk is 3, length is 1 and two zeros
  // are appended.
  if (kk >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0) {
    // The point falls inside the digits: for "125" with kk 2 the result is "12.5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    // The value is below 1, and -kk zeros follow the point: "1.5e-07" gives kk -6, hence "0." plus
    // six zeros plus "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

std::string describe_number(const JsonNumber& number) {
  switch (number.type) {
    case JsonNumber::Type::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Type::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Type::Float:
      // Leaves the switch for the shared return below, so a number like 1e2 reads "floating point
      // `100.0`".
      break;
  }
  return "floating point `" + describe_float(number.float_value) + "`";
}

// The text in double quotes with the usual debug escapes; printable text,
// non-ASCII included, stays as it is.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = p[i];
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      append_unicode_escape(out, p[i + 1]);  // a C1 control character
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace vantmoor::records
