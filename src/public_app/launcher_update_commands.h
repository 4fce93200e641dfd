// The page's two commands for the launcher's update of itself:
// check_launcher_update answers whether the official launcher feed offers a
// newer launcher; install_launcher_update checks again, makes sure the offer
// is still the one the page showed, downloads and verifies the installer and
// starts it in place of the launcher. Both run whole on a job thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/whatwg_url.h"
#include "engine/engine.h"
#include "public_app/self_updater.h"

namespace vantmoor::app {

// The self-updater's request timeouts and its client settings per command.
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT{10};
inline constexpr std::chrono::seconds UPDATE_INSTALL_TIMEOUT{600};
inline constexpr std::chrono::seconds UPDATE_CHECK_CONNECT_TIMEOUT{5};
inline constexpr std::chrono::seconds UPDATE_INSTALL_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds UPDATE_INSTALL_READ_TIMEOUT{30};

inline constexpr std::string_view RESTORE_OFFICIAL_LAUNCHER_FEED =
    "Restore the official Pellora launcher feed in Settings to check for updates.";
inline constexpr std::string_view INVALID_LAUNCHER_UPDATE_ENDPOINT =
    "Invalid launcher update endpoint.";
inline constexpr std::string_view LAUNCHER_UPDATE_NEEDS_HTTPS =
    "Launcher updates require an HTTPS endpoint without embedded credentials.";
inline constexpr std::string_view NO_LAUNCHER_UPDATE = "No launcher update available.";
inline constexpr std::string_view LAUNCHER_RELEASE_CHANGED =
    "The launcher release changed. Check again before installing.";

// The launcher feed address when an update may be looked for now: no game of
// the state view runs, and the settings name the official launcher feed
// byte for byte, an https address without user name or password.
Result<url::Url> check_launcher_update_allowed(engine::Engine& engine);

// The client hooks: the connect timeout (and for the install the read
// timeout) of the command, https only; everything else passes through.
UpdaterClientOptions update_check_client_options(UpdaterClientOptions options);
UpdaterClientOptions update_install_client_options(UpdaterClientOptions options);

// Answers the LauncherUpdateInfo JSON: {"available":false}, or
// {"available":true,"digest":...,"notes":... or null,"version":...}.
Result<std::string> check_launcher_update(const UpdaterContext& app,
                                          const std::shared_ptr<engine::Engine>& engine);

// Ends the process when the installer starts; so it returns only with a
// failure, or when the process-end steps are test hooks that return.
Result<void> install_launcher_update(const UpdaterContext& app,
                                     const std::shared_ptr<engine::Engine>& engine,
                                     const std::string& expected_version,
                                     const std::string& expected_digest);

}  // namespace vantmoor::app
