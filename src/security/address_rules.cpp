/*
 * Decides which addresses are acceptable, in two independent ways. check_release_url() judges the
 * parsed URL by scheme, host, credentials and fragment. check_content_address() instead cuts the
 * raw text into prefix, digest and file name, and returns the digest so that its caller can
 * compare it with the signed one.
 */
#include "security/address_rules.h"

#include "security/package_path.h"
#include "security/text_rules.h"

namespace vantmoor::security {
namespace {

constexpr const char* kNotHttps =
    "Release URLs must use HTTPS (literal loopback HTTP is allowed for local tests) and contain "
    "no credentials";
constexpr const char* kWrongOrigin = "Unexpected release origin or channel";
constexpr const char* kBadContentAddress = "Invalid content-addressed release URL";

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool is_file_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Result<url::Url> check_release_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed)
    return Failure{"Release URL is invalid"};
  bool allowed_scheme =
      parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback_host(parsed->host));
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment ||
      !allowed_scheme) {
    return Failure{kNotHttps};
  }
  return std::move(*parsed);
}

Result<std::string> check_content_address(std::string_view address, std::string_view segment,
                                          std::string_view ending, const TrustPolicy& policy) {
  std::string prefix =
      policy.distribution_origin + "/distribution/" + std::string(segment) + "/files/";
  // substr clips to the address's length, so a shorter address simply compares unequal. Passing
  // this test also ensures that the next substr starts within the text.
  if (address.substr(0, prefix.size()) != prefix)
    return Failure{kWrongOrigin};
  std::string_view rest = address.substr(prefix.size());
  // Splits at the first slash; a later one lands in the file name, where is_file_name_byte()
  // refuses it.
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return Failure{kWrongOrigin};
  std::string_view digest = rest.substr(0, slash);
  std::string_view file_name = rest.substr(slash + 1);
  if (!is_lower_hex_digest(digest))
    return Failure{kBadContentAddress};
  bool name_ok = !file_name.empty() && file_name.size() <= 128 &&
                 file_name.size() >= ending.size() && ends_with(file_name, ending);
  if (name_ok) {
    char first = file_name.front();
    // Together with the byte test this makes the name begin with a letter or digit, so a bare
    // ".zip" fails although it has the right ending.
    name_ok = first != '-' && first != '.' && first != '_';
    for (char c : file_name)
      name_ok = name_ok && is_file_name_byte(c);
  }
  if (!name_ok)
    return Failure{kBadContentAddress};
  RETURN_IF_ERROR(check_package_path(file_name));
  return std::string(digest);
}

}  // namespace vantmoor::security
