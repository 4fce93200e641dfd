// An archive whose end record under-states its entry count: it declares a
// few entries while its central directory, whose size the record states
// correctly, holds very many. Written byte by byte (no ZIP library would
// write it), in one pass and without holding the directory in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantmoor::test_support {

// Writes `entries` central directory headers of empty stored files (names
// "e0000000", "e0000001", ..., 54 bytes a header) and an end record that
// declares `declared` entries, the directory's true size (or `stated_size`
// when given) and its offset 0. Returns the directory's true size.
std::uint64_t write_understated_archive(const std::filesystem::path& path, std::uint64_t entries,
                                        std::uint16_t declared,
                                        std::optional<std::uint32_t> stated_size = std::nullopt);

}  // namespace vantmoor::test_support
