// Who the launcher is: the constants of the build from which the shell
// configuration and the package record are made.
#pragma once

#include <string_view>

namespace vantmoor::config {

inline constexpr std::string_view PRODUCT_NAME = "Vantmoor Games";
inline constexpr std::string_view APP_VERSION = "0.2.7";
inline constexpr std::string_view APP_IDENTIFIER = "games.vantmoor.launcher";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Vantmoor Games private game launcher";
inline constexpr std::string_view PACKAGE_NAME = "vantmoor-games";

// Where the front end came from; the running launcher loads its page from the
// embedded assets and never from these.
inline constexpr std::string_view DEV_SERVER_URL = "http://127.0.0.1:5173/";
inline constexpr std::string_view FRONTEND_DIST_DIR = "../dist";
inline constexpr std::string_view BUNDLE_ICON = "icons/icon.ico";

}  // namespace vantmoor::config
