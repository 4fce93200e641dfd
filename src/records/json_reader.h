// A forward-only JSON reader over bytes in memory: tokens, strings, numbers,
// the nesting budget and the reader's error texts. The record readers and the
// JSON value parser are built on it.
//
// Every reading call returns false once an error is recorded; the first error
// wins and the caller stops. This keeps the hot loops free of result objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantmoor::records {

inline constexpr int JSON_NESTING_LIMIT = 128;

// A JSON number as the reading rules classify it.
struct JsonNumber {
  enum class Type { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t unsigned_value = 0;  // Type::Unsigned
  std::int64_t negative_value = 0;   // Type::Negative (always below zero)
  double float_value = 0;            // Type::Float
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view input) : input_(input) {}

  // Skips blanks; the next byte, or -1 at the end of the input.
  int peek_after_blanks() {
    while (pos_ < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
        return c;
      ++pos_;
    }
    return -1;
  }
  void advance() { ++pos_; }

  // Enters the object or array whose opening byte is next; spends one unit of
  // the nesting budget.
  bool enter_nesting();
  void leave_nesting() { ++budget_; }

  // Reads the array that opens at the position, calling `element` to read
  // each of its values.
  template <typename Element>
  bool read_array(Element element) {
    if (!enter_nesting())
      return false;
    bool first = true;
    for (;;) {
      bool has_element = false;
      if (!next_element(first, has_element))
        return false;
      if (!has_element)
        break;
      if (!element())
        return false;
    }
    leave_nesting();
    return end_array();
  }

  // Reads the object that opens at the position, calling `member` with each
  // decoded key; `member` reads the colon and the value.
  template <typename Member>
  bool read_object(Member member) {
    if (!enter_nesting())
      return false;
    bool first = true;
    for (;;) {
      bool has_key = false;
      if (!next_key(first, has_key))
        return false;
      if (!has_key)
        break;
      std::string_view key;
      if (!read_key(key) || !member(key))
        return false;
    }
    ++pos_;  // the closing brace
    leave_nesting();
    return true;
  }

  // Container steps, each starting before blanks.
  bool next_element(bool& first, bool& has_element);
  bool next_key(bool& first, bool& has_key);
  bool expect_colon();
  bool end_array();
  // Only blanks may follow the value of a whole document.
  bool expect_end_of_input();

  // Value pieces, each called at the value's first byte.
  bool read_string(std::string& out);
  // The key's decoded text; it stays valid until the next read.
  bool read_key(std::string_view& key);
  bool read_number(JsonNumber& out);
  // After the first letter of a literal: the rest must follow exactly.
  bool read_ident(std::string_view rest);
  // Reads and drops one value of any depth without recursion or budget.
  bool skip_value();

  // Kind readers shared by records and maps (blanks first).
  bool read_text(std::string& out);
  bool read_bool(bool& out);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view kind);

  // Fails with the invalid-type error for the value at the position.
  bool fail_invalid_type(std::string_view expected);
  bool fail_eof_value() { return fail_peek("EOF while parsing a value"); }
  // Records a semantic error at the bytes consumed so far.
  bool fail(std::string message);
  // Records a syntax error at the next byte.
  bool fail_peek(std::string message);

  const std::string& error() const { return error_; }
  // The error followed by " at line L column C".
  std::string error_with_position() const;

 private:
  bool read_escape(std::string& out);
  bool read_hex4(std::uint16_t& out);
  bool scan_plain_run(std::size_t& i);
  bool skip_number();
  bool skip_string();

  std::string_view input_;
  std::size_t pos_ = 0;
  int budget_ = JSON_NESTING_LIMIT;
  std::string error_;
  std::size_t error_at_ = 0;
  std::string scratch_;
  std::vector<char> skip_frames_;
};

}  // namespace vantmoor::records
