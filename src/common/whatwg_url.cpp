/*
 * Parses http and https URLs in one forward scan and writes them back as text. parse cleans the
 * input and hands it to a Parser, whose run chooses between a full authority and a reference
 * resolved against the base, then reads the query and fragment. The steps share the position i_,
 * each starting where the one before left it, so their order matters. Hosts go through parse_host,
 * which yields an ASCII domain, a dotted IPv4 address or a bracketed IPv6 address. Other
 * components are percent-encoded as they are read, so href only has to join them.
 */
#include "common/whatwg_url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>

namespace vantmoor::url {
namespace {

// Stands for "end of input" while scanning; input bytes are read as 0..255.
constexpr int kEnd = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  if (is_digit(c))
    return c - '0';
  // Setting bit 0x20 folds upper case onto lower case: 'B' (0x42) becomes 'b' (0x62) and gives 11.
  // The result is meaningful only for bytes that passed is_hex.
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
bool is_slash(int c) {
  return c == '/' || c == '\\';
}

// The percent-encode sets, from narrowest to widest.
enum class EncodeSet { kFragment, kQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Non-ASCII text is encoded byte by byte, so a two-byte UTF-8 character becomes two escapes.
  if (c < 0x20 || c > 0x7E)
    return true;
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return true;
    case '`':
      return set != EncodeSet::kQuery;
    case '#':
      return set != EncodeSet::kFragment;
    case '\'':  // only the query set of special schemes holds the apostrophe
      return set == EncodeSet::kQuery;
    case '?':
    case '^':
    case '{':
    case '}':
      return set == EncodeSet::kPath || set == EncodeSet::kUserinfo;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '|':
      return set == EncodeSet::kUserinfo;
    // The percent sign lands here for every set, so an existing "%20" passes through instead of
    // becoming "%2520".
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so a trailing "%4" stays as it is. Decoding is a single pass:
    // "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  // The cast keeps UTF-8 bytes, which may be negative as char, from counting as controls.
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
    --end;
  std::string out;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

// --- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values are capped so that overflow stays detectable.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" has no digits left after this and reads as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // The digits 8 and 9 now fail the radix test below, so "08" is not a number.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap of 2^40 lies above the highest limit in parse_ipv4, 2^32, so a capped value is still
    // refused there, and multiplying it by the radix cannot overflow 64 bits.
    if (value > (std::uint64_t{1} << 40))
      value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number)
      return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  // The last part fills all the bytes that the earlier parts leave. "127.1" has two parts, so the
  // limit is 2^24; the loop below then adds 127 << 24 to 1, which gives 127.0.0.1.
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::nullopt;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift)
      out += '.';
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", unset while none has been seen. The "::" itself takes up
  // one piece, so it stands for at least one zero, and a second one is refused.
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> int {
    return k < in.size() ? static_cast<unsigned char>(in[k]) : kEnd;
  };
  if (at(0) == ':') {
    if (at(1) != ':')
      return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (at(i) != kEnd) {
    if (piece == 8)
      return std::nullopt;
    if (at(i) == ':') {
      if (compress)
        return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // A dotted IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (length == 0 || piece > 6)
        return std::nullopt;
      // The digits were read as hex but belong to the first decimal number, so go back and read
      // them again.
      i -= length;
      int numbers_seen = 0;
      while (at(i) != kEnd) {
        if (numbers_seen > 0) {
          if (at(i) != '.' || numbers_seen >= 4)
            return std::nullopt;
          ++i;
        }
        if (!is_digit(at(i)))
          return std::nullopt;
        // Unset until the first digit, which tells a lone "0" from a leading zero: "0" is
        // accepted, "01" is not.
        std::optional<unsigned> v4;
        while (is_digit(at(i))) {
          unsigned number = at(i) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255)
            return std::nullopt;
          ++i;
        }
        // Two decimal numbers share one piece: 192 and then 168 give 192 * 0x100 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something, so "1:2:3:4:5:6:7:" is refused.
      if (at(i) == kEnd)
        return std::nullopt;
    } else if (at(i) != kEnd) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces written after "::" to the end, last one first. For "1::2", piece is 3 and
    // compress is 2, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written one colon, so a second completes the "::"
      // except at the very start. Adding best - 1, with the loop's own step, lands on the first
      // piece after the run.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7)
      out += ':';
  }
  return out + "]";
}

// --- Domains ----------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F)
    return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// UTS #46 ToASCII (non-transitional) through libidn2 for non-ASCII domains.
// ASCII domains are only lower-cased, "xn--" labels included (their punycode
// is not decoded, as the conformance data expects). libidn2 follows IDNA2008
// and so refuses a few code points (symbols such as U+2603) that UTS #46
// maps: such hosts are refused, never accepted wrongly.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out;
    for (char c : domain)
      out += lower(c);
    return out;
  }
  // The conversion takes a C string, so a NUL, which "%00" decodes to, would cut the host short.
  // In ASCII domains parse_host refuses it as a forbidden byte.
  if (domain.find('\0') != std::string::npos)
    return std::nullopt;
  char* converted = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK)
    return std::nullopt;
  std::string out(converted);
  // The text was allocated by libidn2, so it is copied first and then released with the library's
  // own function.
  idn2_free(converted);
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // For a lone "[" the front and back are the same byte and this refuses it, so size() - 2 below
    // cannot wrap.
    if (input.back() != ']')
      return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    return serialize_ipv6(*address);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty())
    return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

// --- The parser ---------------------------------------------------------------

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// Escaped dots must be recognised here because append_encoded leaves "%2e" untouched.
bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  if (s == "..")
    return true;
  std::string l;
  for (char c : s)
    l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Good for one run, since run moves url_ out. base_ is borrowed and must stay alive until run
// returns; when it is null, a reference without a scheme is refused.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    if (auto scheme = read_scheme()) {
      if (*scheme != "http" && *scheme != "https")
        return std::nullopt;
      url_.scheme = *scheme;
      // A scheme equal to the base's does not by itself make the URL absolute: "https:z" against
      // an https base with path /x/y gives /x/z on the base's host.
      if (base_ && base_->scheme == url_.scheme && !(is_slash(at(i_)) && at(i_ + 1) == '/')) {
        if (!relative())
          return std::nullopt;
      } else if (!authority()) {
        return std::nullopt;
      }
    } else {
      if (!base_)
        return std::nullopt;
      url_.scheme = base_->scheme;
      if (!relative())
        return std::nullopt;
    }
    query_and_fragment();
    return std::move(url_);
  }

 private:
  int at(std::size_t k) const { return k < in_.size() ? static_cast<unsigned char>(in_[k]) : kEnd; }

  // "scheme:" at the start; leaves i_ after the colon.
  std::optional<std::string> read_scheme() {
    if (!is_alpha(at(0)))
      return std::nullopt;
    std::string scheme;
    for (std::size_t k = 0; k < in_.size(); ++k) {
      char c = in_[k];
      if (c == ':') {
        i_ = k + 1;
        return scheme;
      }
      // Such a byte before any colon means there is no scheme, as in "a/b:c". i_ is still 0, so
      // the whole text is then read as a reference.
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
        return std::nullopt;
      scheme += lower(c);
    }
    return std::nullopt;
  }

  // A reference without its own authority: shares the base's host.
  bool relative() {
    int c = at(i_);
    if (is_slash(c)) {
      // Two slashes of either kind name a new host, and only the scheme is kept from the base.
      if (is_slash(at(i_ + 1)))
        return authority();
      copy_authority_from_base();
      ++i_;
      path();
      return true;
    }
    copy_authority_from_base();
    // An empty reference or a lone fragment keeps both path and query. A lone "?" part keeps the
    // path, and query_and_fragment replaces the query.
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == kEnd || c == '?' || c == '#')
      return true;
    url_.query.reset();
    // The last segment gives way to the reference: "c" against /a/b gives /a/c. A path ending in a
    // slash has an empty last segment, so /a/ also gives /a/c.
    if (!url_.path.empty())
      url_.path.pop_back();
    path();
    return true;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Slashes, userinfo, host and port, then the path.
  bool authority() {
    // The number of slashes does not matter: without a base, none, one or four lead to the same
    // host.
    while (is_slash(at(i_)))
      ++i_;
    std::size_t end = i_;
    while (end < in_.size() && !is_slash(in_[end]) && in_[end] != '?' && in_[end] != '#')
      ++end;
    std::string_view auth(in_.data() + i_, end - i_);
    // The last "@" ends the userinfo, and earlier ones are encoded into it: "a@b@h" gives username
    // a%40b and host h.
    std::size_t at_sign = auth.rfind('@');
    if (at_sign != std::string_view::npos) {
      std::string_view userinfo = auth.substr(0, at_sign);
      std::size_t colon = userinfo.find(':');
      append_encoded(url_.username, userinfo.substr(0, colon), EncodeSet::kUserinfo);
      if (colon != std::string_view::npos) {
        append_encoded(url_.password, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
      }
      auth.remove_prefix(at_sign + 1);
    }
    // Finds the colon before the port, passing over those inside brackets: "[::1]:8080" is split
    // after the "]".
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t k = 0; k < auth.size() && colon == std::string_view::npos; ++k) {
      if (auth[k] == '[')
        in_brackets = true;
      if (auth[k] == ']')
        in_brackets = false;
      if (auth[k] == ':' && !in_brackets)
        colon = k;
    }
    std::string_view host_text = auth.substr(0, colon);
    if (host_text.empty())
      return false;
    auto host = parse_host(host_text);
    if (!host)
      return false;
    url_.host = *host;
    if (colon != std::string_view::npos && !port(auth.substr(colon + 1)))
      return false;
    i_ = end;
    // path() expects i_ on the first byte of a segment. With nothing after the host it still adds
    // one empty segment, which pathname() writes as "/".
    if (is_slash(at(i_)))
      ++i_;
    path();
    return true;
  }

  bool port(std::string_view digits) {
    if (digits.empty())
      return true;
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_digit(c))
        return false;
      value = value * 10 + (c - '0');
      // Testing after each digit keeps value far below the 32-bit limit, however many digits
      // follow.
      if (value > 65535)
        return false;
    }
    // Needs url_.scheme, which run sets before authority() is called. With https, ":443" leaves
    // the port absent, just as an empty port does.
    if (value != default_port(url_.scheme))
      url_.port = static_cast<std::uint16_t>(value);
    return true;
  }

  // Path segments up to "?", "#" or the end; dot segments resolved.
  void path() {
    std::string buffer;
    while (true) {
      int c = at(i_);
      bool slash = is_slash(c);
      if (slash || c == kEnd || c == '?' || c == '#') {
        // Going up from the root has no effect. A dot segment at the end leaves an empty segment
        // so that the trailing slash survives: /a/b/.. becomes /a/.
        if (is_double_dot(buffer)) {
          if (!url_.path.empty())
            url_.path.pop_back();
          if (!slash)
            url_.path.emplace_back();
        } else if (is_single_dot(buffer)) {
          if (!slash)
            url_.path.emplace_back();
        } else {
          url_.path.push_back(buffer);
        }
        buffer.clear();
        // i_ stays on the "?", the "#" or the end, where query_and_fragment continues.
        if (!slash)
          return;
      } else {
        append_encoded(buffer, std::string_view(&in_[i_], 1), EncodeSet::kPath);
      }
      ++i_;
    }
  }

  void query_and_fragment() {
    if (at(i_) == '?') {
      std::size_t end = in_.find('#', i_);
      if (end == std::string::npos)
        end = in_.size();
      // Created before it is filled, so that a bare "?" gives an empty query rather than none.
      // This also discards a query copied from the base.
      url_.query.emplace();
      append_encoded(*url_.query, std::string_view(in_).substr(i_ + 1, end - i_ - 1),
                     EncodeSet::kQuery);
      i_ = end;
    }
    // The fragment runs to the end of the text, and further "#" bytes in it stay unencoded.
    if (at(i_) == '#') {
      url_.fragment.emplace();
      append_encoded(*url_.fragment, std::string_view(in_).substr(i_ + 1), EncodeSet::kFragment);
    }
  }

  std::string in_;
  const Url* base_;
  std::size_t i_ = 0;
  Url url_;
};

}  // namespace

std::string Url::pathname() const {
  std::string out;
  for (const auto& segment : path)
    out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  // A password without a username still needs the "@", and the part then begins with a colon.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty())
      out += ":" + password;
    out += "@";
  }
  out += host;
  if (port)
    out += ":" + std::to_string(*port);
  out += pathname();
  if (query)
    out += "?" + *query;
  if (fragment)
    out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input) {
  return Parser(clean_input(input), nullptr).run();
}

std::optional<Url> parse(std::string_view input, const Url& base) {
  // The base is only read during this call; the returned Url holds its own copies.
  return Parser(clean_input(input), &base).run();
}

}  // namespace vantmoor::url
