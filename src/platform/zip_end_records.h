// The entry counts and directory sizes a ZIP archive's end records declare,
// read before the central directory itself, so that an archive declaring more
// entries (or a larger directory) than a caller allows is refused before a ZIP
// library reads (and allocates for) every one of them. Pure functions over
// bytes: no file is read here.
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

// The fixed part of a central directory header, and the largest length its
// name, extra field and comment can each declare (16-bit fields).
inline constexpr std::uint64_t ZIP_CENTRAL_HEADER_FIXED_SIZE = 46;
inline constexpr std::uint64_t ZIP_FIELD_LENGTH_MAX = 65535;

// The most bytes a central directory of `entries` entries can span when no
// name is longer than `longest_name` and extra fields and comments take their
// largest length; saturates at the largest 64-bit value.
std::uint64_t largest_directory_size(std::uint64_t entries, std::uint64_t longest_name);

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

// What the end records that count (as above) declare about the directory.
struct DeclaredDirectory {
  std::uint64_t entries = 0;  // the largest entry count
  // The largest directory size. A ZIP64 record whose directory would not end
  // before the record itself declares the largest 64-bit value: no reader
  // could take its directory from the file, and none should try.
  std::uint64_t size = 0;
};

// The largest entry count and the largest directory size the end records in
// `tail` declare, with the rules of largest_declared_entry_count; nullopt
// when no record counts.
std::optional<DeclaredDirectory> largest_declared_directory(std::string_view tail,
                                                            std::uint64_t tail_offset,
                                                            const ZipBytesAt& bytes_at);

}  // namespace vantmoor::platform
