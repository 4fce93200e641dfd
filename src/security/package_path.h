// The safety rule for every package-relative path before it is joined onto a
// launcher folder: "/"-separated, no escape, nothing Windows would read as a
// device or rewrite (trailing dots and blanks).
#pragma once

#include <string_view>

#include "common/result.h"

namespace vantmoor::security {

// Device names Windows reserves in every folder, matched without regard to
// case on the part of a segment before its first ".".
inline constexpr std::string_view RESERVED_DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2",   "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",   "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$", "CONIN$", "CONOUT$"};

Result<void> check_package_path(std::string_view path);

}  // namespace vantmoor::security
