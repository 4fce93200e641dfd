// A URL parser for the http and https schemes, following the WHATWG URL
// Standard: whitespace trimming, backslashes as slashes, userinfo, hosts
// (domains through UTS #46, IPv4 number forms, IPv6), ports, dot segments,
// query and fragment, and resolution of a relative reference against a base
// (redirect Location headers). Any other scheme is refused: nothing here
// fetches from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantmoor::url {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                     // serialised: domain, dotted IPv4 or "[IPv6]"
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::vector<std::string> path;        // segments, percent-encoded
  std::optional<std::string> query;     // without "?"; empty differs from absent
  std::optional<std::string> fragment;  // without "#"; empty differs from absent

  std::string pathname() const;
  std::string href() const;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. nullopt when the text is not a valid http(s) URL.
std::optional<Url> parse(std::string_view input);

// Parses `input` as an absolute URL or as a reference relative to `base`.
std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace vantmoor::url
