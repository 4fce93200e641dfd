// The self-updater's settings as it reads them from its plugin settings
// entry, once, while the shell is built: the key its installers must be
// signed with, the signed-version rule, the installer's run mode and the
// transport rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::app {

inline constexpr std::string_view UPDATER_INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";

enum class InstallMode { kBasicUi, kQuiet, kPassive };

struct UpdaterInstallerSettings {
  // Appended after the installer's own arguments.
  std::vector<std::string> installer_args;
  // Unset counts as passive.
  std::optional<InstallMode> install_mode;

  bool operator==(const UpdaterInstallerSettings&) const = default;
};

struct UpdaterSettings {
  // Base64 of the minisign public-key file.
  std::string pubkey;
  std::vector<std::string> endpoints;
  bool require_signed_version = false;
  // Every announced version other than the running one counts as an update.
  bool allow_downgrades = false;
  // Each loosens a transport check; all false in this launcher.
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  // Absent when the entry has no "windows" object (or null there).
  std::optional<UpdaterInstallerSettings> installer;

  InstallMode install_mode() const {
    return installer && installer->install_mode ? *installer->install_mode : InstallMode::kPassive;
  }
  bool operator==(const UpdaterSettings&) const = default;
};

// The entry's JSON text as the shell hands it to the updater: "pubkey",
// "requireSignedVersion" and "windows" with its "installMode", keys in
// ascending byte order.
std::string updater_settings_entry(std::string_view pubkey, bool require_signed_version,
                                   std::string_view install_mode);

// The entry of this build: config/updater_config.h.
std::string built_in_updater_settings_entry();

// Reads the entry: known keys (and their second spellings) once each and of
// their JSON type, other keys skipped; "pubkey" required; every endpoint
// must use https unless the insecure-transport setting is on. A failure is
// the reader's text, which the shell reports under the section
// "plugins.updater".
Result<UpdaterSettings> read_updater_settings(std::string_view entry_json);

// UPDATER_INSECURE_ENDPOINT unless every address has exactly the scheme
// "https" (or `insecure_allowed`).
Result<void> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                    bool insecure_allowed);

}  // namespace vantmoor::app
