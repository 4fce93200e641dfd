/*
 * Writes the updater's settings entry as JSON and reads such an entry back into UpdaterSettings.
 * For reading, find_key maps either spelling to a row of kKeys; the row's position picks the seen
 * flag and its Key picks the field in read_setting. The nested "windows" object is read the same
 * way with flags of its own. Helpers return false and leave the error text in the reader, and
 * read_updater_settings turns it into a Failure. Rules that need the whole entry, the required key
 * and the endpoint schemes, are checked after reading.
 */
#include "public_app/updater_settings.h"

#include <array>
#include <utility>

#include "common/whatwg_url.h"
#include "config/updater_config.h"
#include "records/json_reader.h"
#include "records/record_io.h"

namespace vantmoor::app {
namespace {

using records::JsonReader;

// The settings the reader knows, each with its second spelling.
enum class Key {
  kPubkey,
  kEndpoints,
  kRequireSignedVersion,
  kAllowDowngrades,
  kInsecureTransport,
  kAcceptInvalidCerts,
  kAcceptInvalidHostnames,
  kWindows,
};

struct KeyName {
  Key key;
  std::string_view name;
  std::string_view alias;
};

// The pubkey row must stay first, because the required-key check reads seen[0]. The other rows may
// move, since read_setting goes by Key and not by position.
constexpr std::array<KeyName, 8> kKeys = {{
    {Key::kPubkey, "pubkey", ""},
    {Key::kEndpoints, "endpoints", ""},
    {Key::kRequireSignedVersion, "requireSignedVersion", "require-signed-version"},
    {Key::kAllowDowngrades, "allowDowngrades", "allow-downgrades"},
    {Key::kInsecureTransport, "dangerousInsecureTransportProtocol",
     "dangerous-insecure-transport-protocol"},
    {Key::kAcceptInvalidCerts, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
    {Key::kAcceptInvalidHostnames, "dangerousAcceptInvalidHostnames",
     "dangerous-accept-invalid-hostnames"},
    {Key::kWindows, "windows", ""},
}};

// The result points into kKeys, and the caller subtracts the table's start from it to get the row.
// The emptiness test keeps an empty JSON key from matching a row that has no second spelling.
const KeyName* find_key(std::string_view name) {
  for (const KeyName& entry : kKeys) {
    if (entry.name == name || (!entry.alias.empty() && entry.alias == name))
      return &entry;
  }
  return nullptr;
}

// Marks a setting as read; a second appearance (under either spelling) fails.
template <std::size_t N>
bool first_time(JsonReader& r, std::array<bool, N>& seen, std::size_t index,
                std::string_view name) {
  if (seen[index])
    return r.fail("duplicate field `" + std::string(name) + "`");
  seen[index] = true;
  return true;
}

// One element that is not a string fails the whole list. Elements read before it stay in the
// vector, but the caller then drops the settings as a whole.
bool read_string_list(JsonReader& r, std::vector<std::string>& out) {
  if (r.peek_after_blanks() != '[')
    return r.fail_invalid_type("a sequence");
  return r.read_array([&] {
    std::string text;
    if (!r.read_text(text))
      return false;
    out.push_back(std::move(text));
    return true;
  });
}

// Names match exactly, case included: "quiet" is accepted and "Quiet" is an unknown variant.
bool read_install_mode(JsonReader& r, std::optional<InstallMode>& out) {
  std::string text;
  if (!r.read_text(text))
    return false;
  if (text == "basicUi")
    out = InstallMode::kBasicUi;
  else if (text == "quiet")
    out = InstallMode::kQuiet;
  else if (text == "passive")
    out = InstallMode::kPassive;
  else
    return r.fail("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
  return true;
}

// null leaves the optional empty, whereas {} fills it with settings whose install mode is unset;
// install_mode() answers passive for both.
bool read_installer_settings(JsonReader& r, std::optional<UpdaterInstallerSettings>& out) {
  int c = r.peek_after_blanks();
  if (c == 'n') {
    r.advance();
    return r.read_ident("ull");
  }
  if (c != '{')
    return r.fail_invalid_type("struct WindowsConfig");
  // Filled apart from the output, so a failure halfway leaves the output untouched.
  UpdaterInstallerSettings settings;
  std::array<bool, 2> seen{};
  bool ok = r.read_object([&](std::string_view key) {
    if (key == "installerArgs" || key == "installer-args") {
      return first_time(r, seen, 0, "installerArgs") && r.expect_colon() &&
             read_string_list(r, settings.installer_args);
    }
    if (key == "installMode" || key == "install-mode") {
      return first_time(r, seen, 1, "installMode") && r.expect_colon() &&
             read_install_mode(r, settings.install_mode);
    }
    return r.expect_colon() && r.skip_value();
  });
  if (ok)
    out = std::move(settings);
  return ok;
}

// Writes only the field of the given key, so a setting the entry leaves out keeps its default from
// UpdaterSettings.
bool read_setting(JsonReader& r, Key key, UpdaterSettings& out) {
  switch (key) {
    case Key::kPubkey:
      return r.read_text(out.pubkey);
    case Key::kEndpoints:
      return read_string_list(r, out.endpoints);
    case Key::kRequireSignedVersion:
      return r.read_bool(out.require_signed_version);
    case Key::kAllowDowngrades:
      return r.read_bool(out.allow_downgrades);
    case Key::kInsecureTransport:
      return r.read_bool(out.dangerous_insecure_transport_protocol);
    case Key::kAcceptInvalidCerts:
      return r.read_bool(out.dangerous_accept_invalid_certs);
    case Key::kAcceptInvalidHostnames:
      return r.read_bool(out.dangerous_accept_invalid_hostnames);
    case Key::kWindows:
      return read_installer_settings(r, out.installer);
  }
  return false;
}

// The scheme of an address as written before its first ":", lower-cased;
// empty when the text does not begin with one.
std::string written_scheme(std::string_view text) {
  std::string scheme;
  for (char c : text) {
    if (c == ':')
      return scheme;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits, "+", "-" and "." count only after a first letter: "h2+x:" gives "h2+x", but "2h:"
    // gives an empty scheme.
    const bool later =
        !scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (!letter && !later)
      return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // The text ended without a ":", as in "localhost", so it has no scheme.
  return {};
}

}  // namespace

// With key K, true and "passive" the text is
// {"pubkey":"K","requireSignedVersion":true,"windows":{"installMode":"passive"}}. The texts are
// escaped, so quotes in them cannot break the object.
std::string updater_settings_entry(std::string_view pubkey, bool require_signed_version,
                                   std::string_view install_mode) {
  std::string out = "{\"pubkey\":";
  records::escape_json_string(out, pubkey);
  out += ",\"requireSignedVersion\":";
  out += require_signed_version ? "true" : "false";
  out += ",\"windows\":{\"installMode\":";
  records::escape_json_string(out, install_mode);
  out += "}}";
  return out;
}

std::string built_in_updater_settings_entry() {
  return updater_settings_entry(config::UPDATER_PUBLIC_KEY, config::UPDATER_REQUIRE_SIGNED_VERSION,
                                config::UPDATER_INSTALL_MODE);
}

Result<UpdaterSettings> read_updater_settings(std::string_view entry_json) {
  JsonReader r(entry_json);
  UpdaterSettings settings;
  std::array<bool, kKeys.size()> seen{};
  bool ok;
  if (r.peek_after_blanks() != '{') {
    ok = r.fail_invalid_type("struct Config");
  } else {
    ok = r.read_object([&](std::string_view name) {
      const KeyName* known = find_key(name);
      // The value of an unknown key still has to be consumed, or the reader would not stand at the
      // next member.
      if (known == nullptr)
        return r.expect_colon() && r.skip_value();
      const auto index = static_cast<std::size_t>(known - kKeys.data());
      const Key key = known->key;
      // The main spelling is passed on, so "allowDowngrades" followed by "allow-downgrades" finds
      // flag 3 set and reports a duplicate `allowDowngrades`.
      return first_time(r, seen, index, known->name) && r.expect_colon() &&
             read_setting(r, key, settings);
    });
    ok = ok && r.expect_end_of_input();
  }
  if (!ok)
    return Failure{r.error_with_position()};
  if (!seen[0])
    return Failure{"missing field `pubkey`"};
  // Waits until the object is complete, because the insecure-transport setting may follow the
  // endpoints in the entry.
  RETURN_IF_ERROR(
      check_endpoint_schemes(settings.endpoints, settings.dangerous_insecure_transport_protocol));
  return settings;
}

// Stops at the first endpoint that fails; an empty list passes.
Result<void> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                    bool insecure_allowed) {
  for (const std::string& endpoint : endpoints) {
    const auto parsed = url::parse(endpoint);
    // An address that does not parse still needs a scheme for the next test, so it is taken from
    // the text as written.
    const std::string scheme = parsed ? parsed->scheme : written_scheme(endpoint);
    if (!insecure_allowed && scheme != "https")
      return Failure{std::string(UPDATER_INSECURE_ENDPOINT)};
    if (!parsed)
      return Failure{"invalid updater endpoint URL \"" + endpoint + "\""};
  }
  return success();
}

}  // namespace vantmoor::app
