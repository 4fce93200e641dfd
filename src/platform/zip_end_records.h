// The entry counts a ZIP archive's end records declare, read before the
// central directory itself, so that an archive declaring more entries than a
// caller allows is refused before a ZIP library reads (and allocates for)
// every one of them. Pure functions over bytes: no file is read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantmoor::platform {

// The part of an archive's end searched for end records: the longest
// comment, the record and the ZIP64 locator before it, with room to spare,
// so that no record a ZIP library looks at lies before it.
inline constexpr std::size_t ZIP_END_SEARCH_SPAN = 68 * 1024;

// `length` bytes of the archive from `offset`, or nullopt when the archive
// has no such bytes.
using ZipBytesAt =
    std::function<std::optional<std::string>(std::uint64_t offset, std::size_t length)>;

// The largest entry count declared by any end-of-central-directory record in
// `tail`, the archive's last bytes, which begin at archive offset
// `tail_offset`. A record preceded by a ZIP64 locator counts with the entry
// count of the ZIP64 record the locator points to (read through `bytes_at`),
// and for nothing when that record cannot be read. A plain record whose two
// counts differ, or whose central directory would not end before it, cannot
// be read as an archive's directory and counts for nothing. nullopt when no
// record counts.
std::optional<std::uint64_t> largest_declared_entry_count(std::string_view tail,
                                                          std::uint64_t tail_offset,
                                                          const ZipBytesAt& bytes_at);

}  // namespace vantmoor::platform
