// Fixed limits of the release trust rules. Lengths are UTF-8 byte lengths.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantmoor::security {

inline constexpr std::size_t MAX_IDENTIFIER_LEN = 80;
inline constexpr std::size_t MAX_TITLE_LEN = 160;
inline constexpr std::size_t MAX_CHANGELOG_LEN = 131072;
inline constexpr std::size_t MAX_PROTOCOL_LEN = 120;
inline constexpr std::size_t MAX_DESCRIPTION_LEN = 4096;
inline constexpr std::size_t MAX_REQUIREMENTS_LEN = 2048;
inline constexpr std::size_t MAX_SCREENSHOTS = 8;
inline constexpr std::size_t MAX_SCREENSHOT_NAME_LEN = 96;
inline constexpr std::size_t MAX_SCREENSHOT_ALT_LEN = 400;
inline constexpr std::uint64_t MAX_ARCHIVE_SIZE = 8589934592;    // 8 GiB
inline constexpr std::uint64_t MAX_UNPACKED_SIZE = 17179869184;  // 16 GiB
inline constexpr std::size_t MAX_RELEASE_FILES = 100000;
inline constexpr std::size_t MAX_PACKAGE_PATH_LEN = 240;

// A signed feed document, checked before anything in it is parsed.
inline constexpr std::size_t MANIFEST_SIZE_LIMIT = 8388608;  // 8 MiB
inline constexpr std::size_t MAX_MANIFEST_GAMES = 100;
// How far a publication time may lie ahead of the local clock.
inline constexpr std::chrono::seconds CLOCK_SKEW_ALLOWANCE{300};

}  // namespace vantmoor::security
