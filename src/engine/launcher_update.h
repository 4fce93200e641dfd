// The engine's part of the launcher's update of itself: the precheck that
// marks the engine busy with a launcher update, and the download of the new
// launcher's installer into memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/engine_services.h"

namespace vantmoor::engine {

// The largest installer accepted, as declared by the server and as received.
inline constexpr std::uint64_t LAUNCHER_PACKAGE_SIZE_LIMIT = 268435456;
inline constexpr std::chrono::seconds LAUNCHER_DOWNLOAD_CONNECT_TIMEOUT{10};
// Bounds each wait on its own: the response head, and every read of the body.
inline constexpr std::chrono::seconds LAUNCHER_DOWNLOAD_TIMEOUT{60};

inline constexpr std::string_view CLOSE_GAME_BEFORE_LAUNCHER_UPDATE =
    "Close your game before updating the launcher.";
inline constexpr std::string_view LAUNCHER_DOWNLOAD_FAILED = "Launcher download failed";
inline constexpr std::string_view LAUNCHER_DOWNLOAD_UNEXPECTED =
    "Unexpected launcher download response";
inline constexpr std::string_view LAUNCHER_DOWNLOAD_INTERRUPTED = "Launcher download interrupted";
inline constexpr std::string_view LAUNCHER_PACKAGE_INTEGRITY_FAILED =
    "Launcher package integrity check failed";

// Takes the operation guard (its message unchanged), then asks whether any
// installed game runs, in ascending order of the identifiers (the first
// running-detection message, or CLOSE_GAME_BEFORE_LAUNCHER_UPDATE, ends it).
// When none runs, sets the launcher-update flag and returns a new reference
// to the engine: the caller must clear the flag again when it ends. The guard
// is released before this returns, on every path; a failure leaves the flag
// as it was.
EngineResult<std::shared_ptr<Engine>> begin_launcher_update(const std::shared_ptr<Engine>& engine);

// How the installer download's client is set up.
struct LauncherDownloadSettings {
  // Trusted authorities in place of the system's; empty in the shipped program.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout = LAUNCHER_DOWNLOAD_CONNECT_TIMEOUT;
  std::chrono::milliseconds timeout = LAUNCHER_DOWNLOAD_TIMEOUT;
};

// The installer download's settings over these services: their CA file, the
// download's own timeouts.
LauncherDownloadSettings launcher_download_settings(const EngineServices& services);

// Fetches the installer at `address` into memory with a client of its own: no
// redirect followed, no user agent. Accepts only a 200 answer whose declared
// length (when there is one) is within LAUNCHER_PACKAGE_SIZE_LIMIT, and bytes
// that are 2 to LAUNCHER_PACKAGE_SIZE_LIMIT long, begin as a native program
// of this platform and whose lower-case SHA-256 text equals
// `expected_digest` byte for byte. Reads at most LAUNCHER_PACKAGE_SIZE_LIMIT
// + 1 bytes of the body into one buffer reserved up front, so memory never
// holds more than that. Blocks; writes nothing; needs no engine.
EngineResult<std::string> download_launcher_update(const LauncherDownloadSettings& settings,
                                                   const std::string& address,
                                                   std::string_view expected_digest);

}  // namespace vantmoor::engine
