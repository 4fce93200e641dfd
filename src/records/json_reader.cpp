/*
 * Reads JSON from a byte view by moving a single position forward, without building a tree.
 * Callers peek past blanks, choose a reading call by the byte they see, and stop at the first
 * false; the first recorded error and its offset are kept for error_with_position. Arrays and
 * objects alternate between the container steps and the caller's own value reader, with a budget
 * limiting how deep they nest. skip_value instead keeps its own stack of open containers and
 * leaves the budget alone. Decoded keys and skipped strings share one scratch buffer, so a key
 * view lasts only until the next read.
 */
#include "records/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "records/json_describe.h"

namespace vantmoor::records {
namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Length of the valid UTF-8 sequence that starts with a byte >= 0x80, or 0.
// Overlong forms, surrogates and values above U+10FFFF are invalid.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
  // The lead byte fixes the length, and for some lead bytes it also narrows the range of the
  // second byte. C0, C1, F5 and above, and a continuation byte in first place match no branch and
  // give 0.
  unsigned char c = p[0];
  // Checks the index before touching the byte, so a sequence cut off by the end of the input is
  // invalid instead of being read past the end.
  auto cont = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < available && p[i] >= low && p[i] <= high;
  };
  if (c >= 0xC2 && c <= 0xDF)
    return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F would
    // encode a surrogate: ED A0 80 would be U+D800.
    unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would exceed
    // U+10FFFF.
    unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The caller must not pass a surrogate, as nothing here rejects one; read_escape joins or refuses
// them beforehand. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when none of the eight bytes needs attention inside a string: no quote,
// backslash, control byte or non-ASCII byte.
bool plain_ascii_word(std::uint64_t w) {
  // XOR turns each matching byte into zero, and (x - 1) & ~x sets the top bit of a zero byte. A
  // borrow can mark a neighbouring byte wrongly, but only when a lower byte has already matched,
  // so the yes-or-no answer stays right.
  std::uint64_t quote = w ^ (kOnes * '"');
  std::uint64_t backslash = w ^ (kOnes * '\\');
  std::uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                          ((w - kOnes * 0x20) & ~w) | w;
  return (special & kHighs) == 0;
}

// Decimal order of magnitude of a float literal that from_chars found out of
// range: positive means overflow, otherwise it underflowed to zero.
long long literal_magnitude(std::string_view literal) {
  // Estimates the power of ten by counting digits: "1e400" gives 1 + 400 = 401, an overflow, while
  // "0.001e-400" gives -2 - 400 = -402, an underflow. A rough figure is enough, because only its
  // sign is used.
  std::size_t i = literal[0] == '-' ? 1 : 0;
  long long integer_digits = 0;
  long long leading_fraction_zeros = 0;
  bool seen_nonzero = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (literal[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++integer_digits;
    }
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      // Zeros after the point count only while no nonzero digit has been seen on either side of
      // it.
      if (!seen_nonzero && integer_digits == 0) {
        if (literal[i] == '0')
          ++leading_fraction_zeros;
        else
          seen_nonzero = true;
      }
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      negative = literal[i++] == '-';
    for (; i < literal.size() && is_digit(literal[i]); ++i)
      exponent = std::min(exponent * 10 + (literal[i] - '0'), 1000000000LL);
    if (negative)
      exponent = -exponent;
  }
  return (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
}

}  // namespace

bool JsonReader::fail(std::string message) {
  // A later failure on the way out of nested calls must not replace the message or offset of the
  // first one.
  if (error_.empty()) {
    error_ = std::move(message);
    error_at_ = pos_;
  }
  return false;
}

bool JsonReader::fail_peek(std::string message) {
  if (error_.empty()) {
    error_ = std::move(message);
    // Counts the peeked byte as part of the offset, so the column names that byte; at the end of
    // the input there is none to count, hence the minimum.
    error_at_ = std::min(input_.size(), pos_ + 1);
  }
  return false;
}

std::string JsonReader::error_with_position() const {
  std::string_view before = input_.substr(0, error_at_);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n');
  std::size_t column =
      line_start == std::string_view::npos ? error_at_ : error_at_ - line_start - 1;
  return error_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool JsonReader::enter_nesting() {
  // The budget is lowered before the test, so a limit of 128 allows 127 open containers and
  // refuses the 128th. The opening byte is consumed only on success.
  if (--budget_ == 0)
    return fail_peek("recursion limit exceeded");
  ++pos_;
  return true;
}

bool JsonReader::next_element(bool& first, bool& has_element) {
  int c = peek_after_blanks();
  if (c < 0)
    return fail_peek("EOF while parsing a list");
  // The bracket is left unread, because end_array consumes it.
  if (c == ']') {
    has_element = false;
    return true;
  }
  // No comma is looked for before the first element. In "[,1]" the comma is therefore handed to
  // the element reader as if it began a value.
  if (first) {
    first = false;
    has_element = true;
    return true;
  }
  if (c != ',')
    return fail_peek("expected `,` or `]`");
  ++pos_;
  // The blanks after the comma are consumed here, so on success the position is at the first byte
  // of the next value.
  c = peek_after_blanks();
  if (c == ']')
    return fail_peek("trailing comma");
  if (c < 0)
    return fail_eof_value();
  has_element = true;
  return true;
}

bool JsonReader::next_key(bool& first, bool& has_key) {
  int c = peek_after_blanks();
  if (c < 0)
    return fail_peek("EOF while parsing an object");
  // The brace stays unread; read_object steps over it once its loop ends.
  if (c == '}') {
    has_key = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"')
      return fail_peek("key must be a string");
    has_key = true;
    return true;
  }
  if (c != ',')
    return fail_peek("expected `,` or `}`");
  ++pos_;
  c = peek_after_blanks();
  // The quote is only peeked at, since read_key expects to start on it.
  if (c == '"') {
    has_key = true;
    return true;
  }
  if (c == '}')
    return fail_peek("trailing comma");
  if (c < 0)
    return fail_eof_value();
  return fail_peek("key must be a string");
}

bool JsonReader::expect_colon() {
  int c = peek_after_blanks();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0)
    return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool JsonReader::end_array() {
  int c = peek_after_blanks();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c < 0)
    return fail_peek("EOF while parsing a list");
  // read_array arrives here only when the next byte is `]`. The comma and trailing cases concern
  // callers that take the container steps themselves and stop before the list is used up.
  if (c == ',') {
    ++pos_;
    if (peek_after_blanks() == ']')
      return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

bool JsonReader::expect_end_of_input() {
  if (peek_after_blanks() >= 0)
    return fail_peek("trailing characters");
  return true;
}

// Advances i over bytes that need no decoding: printable ASCII other than the
// quote and the backslash, and valid UTF-8 sequences.
bool JsonReader::scan_plain_run(std::size_t& i) {
  // Works on the caller's index and leaves pos_ alone unless it fails, which lets read_key look
  // ahead and still start over. On success i is at a quote, a backslash, a control byte or the end
  // of the input.
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t n = input_.size();
  for (;;) {
    // Eight bytes are tested at a time through memcpy, which has no alignment demands. The first
    // word that is not plain falls through to the bytewise steps, and each of those returns here
    // to try a full word again.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (!plain_ascii_word(word))
        break;
      i += 8;
    }
    if (i >= n)
      return true;
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c < 0x20)
        return true;
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(p + i, n - i);
    if (length == 0) {
      // Moves the position to the bad sequence first, because fail records pos_ as the error
      // offset.
      pos_ = i;
      return fail("invalid unicode code point");
    }
    i += length;
  }
}

bool JsonReader::read_hex4(std::uint16_t& out) {
  // pos_ never exceeds the input size at this point, so the subtraction cannot wrap. Too few bytes
  // count as an unfinished string, whatever they contain.
  if (input_.size() - pos_ < 4) {
    pos_ = input_.size();
    return fail("EOF while parsing a string");
  }
  std::uint16_t value = 0;
  for (int k = 0; k < 4; ++k) {
    char c = input_[pos_++];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return fail("invalid escape");
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  out = value;
  return true;
}

// Called after the backslash.
bool JsonReader::read_escape(std::string& out) {
  if (pos_ >= input_.size())
    return fail("EOF while parsing a string");
  char c = input_[pos_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint16_t first;
  if (!read_hex4(first))
    return false;
  if (first >= 0xDC00 && first <= 0xDFFF)
    return fail("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= input_.size())
      return fail("EOF while parsing a string");
    if (input_[pos_++] != expected)
      return fail("unexpected end of hex escape");
  }
  std::uint16_t second;
  if (!read_hex4(second))
    return false;
  if (second < 0xDC00 || second > 0xDFFF)
    return fail("lone leading surrogate in hex escape");
  // Each half supplies ten bits. For D83D DE00 these are 0x3D << 10 = 0xF400 and 0x200, together
  // 0xF600, and adding 0x10000 gives U+1F600.
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                              static_cast<std::uint32_t>(second - 0xDC00)));
  return true;
}

bool JsonReader::read_string(std::string& out) {
  // Must be called at the opening quote, which is skipped without a check. `out` is replaced, not
  // extended, and may hold part of the text after a failure.
  out.clear();
  ++pos_;  // the opening quote
  for (;;) {
    std::size_t i = pos_;
    if (!scan_plain_run(i))
      return false;
    // Copies the whole plain run at once. The byte that ended it is then a closing quote, an
    // escape or a control byte, and only the last is an error.
    out.append(input_.data() + pos_, i - pos_);
    pos_ = i;
    if (pos_ >= input_.size())
      return fail("EOF while parsing a string");
    char c = input_[pos_++];
    if (c == '"')
      return true;
    if (c != '\\')
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (!read_escape(out))
      return false;
  }
}

bool JsonReader::read_key(std::string_view& key) {
  std::size_t start = pos_ + 1;
  std::size_t i = start;
  // A key without escapes is returned as a view of the input, with no copy. If the scan stops at
  // anything but the quote, pos_ is still at the opening quote, so read_string can decode the key
  // from its start into scratch_.
  if (!scan_plain_run(i))
    return false;
  if (i < input_.size() && input_[i] == '"') {
    key = input_.substr(start, i - start);
    pos_ = i + 1;
    return true;
  }
  if (!read_string(scratch_))
    return false;
  key = scratch_;
  return true;
}

bool JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= input_.size())
      return fail("EOF while parsing a value");
    if (input_[pos_++] != expected)
      return fail("expected ident");
  }
  return true;
}

bool JsonReader::read_number(JsonNumber& out) {
  const std::size_t start = pos_;
  const std::size_t n = input_.size();
  bool negative = false;
  // Reads without a bounds check, so callers must have peeked a minus or a digit here.
  if (input_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n)
    return fail("EOF while parsing a value");
  char c = input_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  // A zero must stand alone before the point or exponent, so "01" is refused.
  if (c == '0') {
    if (pos_ < n && is_digit(input_[pos_]))
      return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (pos_ < n && is_digit(input_[pos_])) {
      auto digit = static_cast<std::uint64_t>(input_[pos_] - '0');
      // Tests before multiplying, so the sum cannot wrap. At 1844674407370955161 a further 5 still
      // fits and gives the largest u64, while a 6 does not. Once the flag is set the significand
      // no longer matters, because the whole literal is converted again below.
      if (significand > (UINT64_MAX - digit) / 10)
        is_float = true;  // too large for u64: read as a floating-point number
      else
        significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail("invalid number");
  }
  if (pos_ < n && input_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n)
      return fail_peek("EOF while parsing a value");
    if (!is_digit(input_[pos_]))
      return fail_peek("invalid number");
    while (pos_ < n && is_digit(input_[pos_]))
      ++pos_;
    is_float = true;
  }
  if (pos_ < n && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (input_[pos_] == '+' || input_[pos_] == '-'))
      ++pos_;
    if (pos_ >= n)
      return fail("EOF while parsing a value");
    if (!is_digit(input_[pos_++]))
      return fail("invalid number");
    while (pos_ < n && is_digit(input_[pos_]))
      ++pos_;
    is_float = true;
  }
  if (is_float) {
    // The loops above have already enforced the JSON grammar, so from_chars only does the
    // conversion.
    std::string_view literal = input_.substr(start, pos_ - start);
    double value = 0;
    auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars reports overflow and underflow with the same code, so the literal itself has to
      // tell them apart. An underflow is accepted as zero with its sign kept: "-1e-400" reads as
      // -0.0.
      if (literal_magnitude(literal) > 0)
        return fail("number out of range");
      value = negative ? -0.0 : 0.0;
    }
    out.type = JsonNumber::Type::Float;
    out.float_value = value;
    return true;
  }
  if (!negative) {
    out.type = JsonNumber::Type::Unsigned;
    out.unsigned_value = significand;
  } else if (significand == 0 || significand > (1ULL << 63)) {
    // Minus zero and values below the smallest i64 are floating-point numbers.
    out.type = JsonNumber::Type::Float;
    out.float_value = -static_cast<double>(significand);
  } else {
    out.type = JsonNumber::Type::Negative;
    // The subtraction is unsigned, where wrapping is defined. A significand of 2^63 thus becomes
    // the smallest i64 without negating a signed value that has no positive counterpart.
    out.negative_value = static_cast<std::int64_t>(0 - significand);
  }
  return true;
}

bool JsonReader::skip_number() {
  JsonNumber ignored;
  if (read_number(ignored))
    return true;
  // A skipped value is only checked for its form, not for its range.
  if (error_ == "number out of range") {
    error_.clear();
    return true;
  }
  return false;
}

bool JsonReader::skip_string() {
  // Decodes in full so that bad escapes and bad UTF-8 are still reported. This overwrites
  // scratch_, and with it any key view that read_key placed there.
  return read_string(scratch_);
}

// A loop with an explicit stack of open containers, so a value of any depth
// is read in constant native stack.
bool JsonReader::skip_value() {
  // Each pass reads one scalar or opening byte, then closes what ends there. For `[1,{"a":2}]` the
  // stack holds `[` while 1 is read and `[{` while 2 is read; `}` and `]` then close both in one
  // run of the inner loop.
  skip_frames_.clear();
  for (;;) {
    int c = peek_after_blanks();
    if (c < 0)
      return fail_eof_value();
    bool opened = false;
    switch (c) {
      case 'n':
        ++pos_;
        if (!read_ident("ull"))
          return false;
        break;
      case 't':
        ++pos_;
        if (!read_ident("rue"))
          return false;
        break;
      case 'f':
        ++pos_;
        if (!read_ident("alse"))
          return false;
        break;
      case '"':
        if (!skip_string())
          return false;
        break;
      case '[':
      case '{':
        ++pos_;
        opened = true;
        break;
      default:
        if (c != '-' && !is_digit(c))
          return fail_peek("expected value");
        if (!skip_number())
          return false;
        break;
    }
    // `frame` is the container being worked on and is not on the stack meanwhile; it is pushed
    // back once another value is expected in it.
    char frame;
    bool accept_comma;
    if (opened) {
      frame = static_cast<char>(c);
      // Nothing has been read in a container just opened, so it may close at once but may not
      // begin with a comma.
      accept_comma = false;
    } else {
      // With no container open, the scalar just read was the whole value.
      if (skip_frames_.empty())
        return true;
      frame = skip_frames_.back();
      skip_frames_.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here.
    for (;;) {
      int d = peek_after_blanks();
      if (d < 0)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (skip_frames_.empty())
          return true;
        frame = skip_frames_.back();
        skip_frames_.pop_back();
        // The closed container was itself a value of its parent, so the parent may now go on with
        // a comma.
        accept_comma = true;
        continue;
      }
      if (accept_comma)
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      int d = peek_after_blanks();
      if (d < 0)
        return fail_peek("EOF while parsing an object");
      if (d != '"')
        return fail_peek("key must be a string");
      // In an object the key and colon are consumed here, so the next pass always starts at a
      // value.
      if (!skip_string() || !expect_colon())
        return false;
    }
    skip_frames_.push_back(frame);
  }
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
  // Always returns false. Scalars are read in full, so a malformed one reports its own syntax
  // error and a valid one places the error after the value. Arrays and objects are only named and
  // stay unread. The number 5 where text was wanted gives "invalid type: integer `5`, expected a
  // string".
  int c = peek_after_blanks();
  if (c < 0)
    return fail_eof_value();
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (!read_ident("ull"))
        return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!read_ident("rue"))
        return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!read_ident("alse"))
        return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string text;
      if (!read_string(text))
        return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c))
        return fail_peek("expected value");
      JsonNumber number;
      if (!read_number(number))
        return false;
      found = describe_number(number);
      break;
    }
  }
  return fail(invalid_type_text(found, expected));
}

bool JsonReader::read_text(std::string& out) {
  int c = peek_after_blanks();
  if (c == '"')
    return read_string(out);
  return fail_invalid_type("a string");
}

bool JsonReader::read_bool(bool& out) {
  int c = peek_after_blanks();
  if (c == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so `out` means nothing when the call returns
    // false.
    out = true;
    return read_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return read_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view kind) {
  int c = peek_after_blanks();
  if (c != '-' && !is_digit(c))
    return fail_invalid_type(kind);
  JsonNumber number;
  if (!read_number(number))
    return false;
  // With a max of 255, both 256 and -5 are invalid values, while 1.0 and even -0 are invalid
  // types, because read_number classes them as Float. `out` is written only on success.
  switch (number.type) {
    case JsonNumber::Type::Unsigned:
      if (number.unsigned_value > max)
        return fail(invalid_value_text(describe_number(number), kind));
      out = number.unsigned_value;
      return true;
    case JsonNumber::Type::Negative:
      return fail(invalid_value_text(describe_number(number), kind));
    case JsonNumber::Type::Float:
      break;
  }
  return fail(invalid_type_text(describe_number(number), kind));
}

}  // namespace vantmoor::records
