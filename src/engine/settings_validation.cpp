/*
 * Judges a settings record by rules that change nothing in it, the first failed one giving the
 * answer. A server host passes text rules first, then a strict IPv4 parse; only a host that parses
 * is held to the address ranges of the connection mode. Endpoint addresses go to the shared URL
 * check, and the launcher's must also use https.
 */
#include "engine/settings_validation.h"

#include <optional>
#include <string>

#include "security/address_rules.h"
#include "security/endpoint_text.h"
#include "security/package_path.h"
#include "security/release_channels.h"
#include "security/text_rules.h"

namespace vantmoor::engine {

namespace {

constexpr std::size_t kMaxPlayerNameBytes = 16;
constexpr std::size_t kMaxServerNameBytes = 64;
constexpr std::size_t kMaxServerHostBytes = 253;
constexpr std::size_t kMaxIpv4TextBytes = 15;

// Plain comparisons keep the answer independent of the locale and defined for negative char
// values, unlike std::isdigit.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter_or_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Exactly four decimal numbers from 0 to 255 joined by ".", without leading
// zeros; anything else is no address.
std::optional<Ipv4Address> parse_strict_ipv4(std::string_view text) {
  if (text.size() > kMaxIpv4TextBytes)
    return std::nullopt;
  Ipv4Address address{};
  std::size_t start = 0;
  for (std::size_t octet = 0; octet < address.size(); ++octet) {
    std::size_t end = text.find('.', start);
    // The last number must run to the end of the text, the earlier ones to a dot: "1.2.3" fails at
    // its third number, "1.2.3.4.5" at its fourth.
    if (octet + 1 == address.size()) {
      if (end != std::string_view::npos)
        return std::nullopt;
      end = text.size();
    } else if (end == std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view number = text.substr(start, end - start);
    // Three digits at most keep `value` within 999, so it cannot overflow. "0" passes, but "010"
    // does not: some parsers would read it as octal 8.
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0'))
      return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
      if (!is_ascii_digit(c))
        return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
      return std::nullopt;
    address[octet] = static_cast<std::uint8_t>(value);
    start = end + 1;
  }
  return address;
}

// Besides the private ranges this takes loopback, link-local and 100.64 to 100.127. The last is
// also the whole Tailscale range, so such an address passes in both "lan" and "tailscale" and is
// refused in "public".
bool is_lan_address(const Ipv4Address& ip) {
  const unsigned a = ip[0];
  const unsigned b = ip[1];
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127);
}

bool is_tailscale_address(const Ipv4Address& ip) {
  return ip[0] == 100 && ip[1] >= 64 && ip[1] <= 127;
}

// Unspecified, multicast, reserved, benchmarking and documentation ranges.
bool is_special_purpose_address(const Ipv4Address& ip) {
  const unsigned a = ip[0];
  const unsigned b = ip[1];
  const unsigned c = ip[2];
  return a == 0 || a >= 224 || (a == 192 && b == 0 && (c == 0 || c == 2)) ||
         (a == 198 && (b == 18 || b == 19)) || (a == 198 && b == 51 && c == 100) ||
         (a == 203 && b == 0 && c == 113);
}

// Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without the
// cast.
bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F)
      return false;
  return true;
}

bool is_digits_and_dots(std::string_view text) {
  for (char c : text)
    if (!is_ascii_digit(c) && c != '.')
      return false;
  return true;
}

Result<void> validate_server_host(std::string_view host, std::string_view mode) {
  if (host.empty())
    return success();
  if (host.size() > kMaxServerHostBytes || !is_ascii(host) ||
      security::has_invalid_host_label(host))
    return Failure{std::string(SERVER_HOST_INVALID_MESSAGE)};
  if (auto address = parse_strict_ipv4(host)) {
    if (!ipv4_allowed_for_mode(*address, mode))
      return Failure{std::string(SERVER_ADDRESS_NOT_ALLOWED_MESSAGE)};
    return success();
  }
  if (is_digits_and_dots(host))
    return Failure{std::string(SERVER_IPV4_INVALID_MESSAGE)};
  return success();
}

Result<void> validate_player_name(std::string_view name) {
  if (name.empty())
    return success();
  // front() relies on the return for an empty name above. A hyphen is refused only in first place.
  bool valid = name.size() <= kMaxPlayerNameBytes && name.front() != '-';
  for (char c : name)
    valid = valid && (is_ascii_letter_or_digit(c) || c == '-');
  if (!valid)
    return Failure{std::string(PLAYER_NAME_INVALID_MESSAGE)};
  // The name may become a file name on any system, so device names are refused too.
  return security::check_package_path(name);
}

}  // namespace

bool ipv4_allowed_for_mode(const Ipv4Address& address, std::string_view mode) {
  if (mode == "lan")
    return is_lan_address(address);
  if (mode == "tailscale")
    return is_tailscale_address(address);
  if (mode == "public")
    return !is_lan_address(address) && !is_special_purpose_address(address);
  return false;
}

Result<void> validate_network_settings(const records::Settings& settings) {
  const std::string& mode = settings.networkMode;
  // Tested before the host, since an unknown mode would go unnoticed with a host name and blame
  // the address with a literal one.
  if (mode != "lan" && mode != "tailscale" && mode != "public")
    return Failure{std::string(NETWORK_MODE_INVALID_MESSAGE)};
  if (settings.serverPort == 0)
    return Failure{std::string(SERVER_PORT_INVALID_MESSAGE)};
  if (settings.serverName.size() > kMaxServerNameBytes ||
      security::has_control_character(settings.serverName))
    return Failure{std::string(SERVER_NAME_INVALID_MESSAGE)};
  return validate_server_host(settings.serverHost, mode);
}

Result<void> validate_settings(const records::Settings& settings) {
  // The channel goes first because it is put into the release endpoint below.
  if (!security::is_release_channel(settings.channel))
    return Failure{std::string(CHANNEL_INVALID_MESSAGE)};
  RETURN_IF_ERROR(validate_network_settings(settings));
  RETURN_IF_ERROR(validate_player_name(settings.playerName));
  if (!settings.releaseEndpoint.empty()) {
    // Only an expanded copy is checked; the settings keep their placeholder.
    RETURN_IF_ERROR(security::check_release_url(
        security::expand_channel(settings.releaseEndpoint, settings.channel)));
  }
  if (settings.launcherUpdateEndpoint.empty())
    return success();
  ASSIGN_OR_RETURN(const url::Url endpoint,
                   security::check_release_url(settings.launcherUpdateEndpoint));
  if (endpoint.scheme != "https")
    return Failure{std::string(LAUNCHER_UPDATES_NEED_HTTPS_MESSAGE)};
  return success();
}

}  // namespace vantmoor::engine
