/*
 * Appends text to a buffer as a quoted JSON string. A table built at compile time tells which
 * bytes need an escape; the stretches between them are copied in one append each, and bytes from
 * 0x80 up pass through unchanged.
 */
#include <array>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace vantmoor::records {
namespace {

// For each byte: 0 when written as itself, else the letter of its short
// escape, or 'u' for the six-byte form.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 'u';
  // Must follow the loop above, since these entries replace the 'u' it stored.
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

// `text` must not view into `out`, which may reallocate while `text` is still being read.
void escape_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    char escape = kEscape[byte];
    if (escape == 0)
      continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out += "00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

}  // namespace vantmoor::records
