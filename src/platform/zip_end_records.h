// The central directories a ZIP archive's end records declare, and how many
// headers a ZIP library would go through in each, counted from the bytes
// themselves: an archive holding more entries than a caller allows is
// refused before a ZIP library reads (and allocates for) every one of them,
// whatever count its end record states. Pure functions over bytes: every
// read goes through a function the caller hands in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantmoor::platform {

// The part of an archive's end searched for end records: the longest
// comment, the record and the ZIP64 locator before it, with room to spare,
// so that no record a ZIP library looks at lies before it.
inline constexpr std::size_t ZIP_END_SEARCH_SPAN = 68 * 1024;

// The fixed part of a central directory header; its name, extra field and
// comment follow, each of the length the fixed part states.
inline constexpr std::uint64_t ZIP_CENTRAL_HEADER_FIXED_SIZE = 46;

// The bytes the header count reads at once.
inline constexpr std::size_t ZIP_HEADER_COUNT_BUFFER_SIZE = 64 * 1024;

// Reads the archive's bytes from `offset` into `into`: how many were read,
// fewer than asked only at the archive's end; nullopt when the read failed.
using ZipReadInto =
    std::function<std::optional<std::size_t>(std::uint64_t offset, std::span<char> into)>;

// One central directory an end record declares.
struct DeclaredDirectory {
  std::uint64_t entries = 0;  // the count the record states
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // A ZIP64 record whose directory would not end before the record itself:
  // no reader could take its directory from the file, and none should try.
  bool runs_past_its_record = false;

  bool operator==(const DeclaredDirectory&) const = default;
};

// The directories declared by the end-of-central-directory records in
// `tail`, the archive's last bytes, which begin at archive offset
// `tail_offset`, in the order the records appear. A record preceded by a
// ZIP64 locator declares what the ZIP64 record the locator points to states
// (read through `read_into`), and nothing when that record cannot be read. A
// plain record whose two counts differ, or whose central directory would not
// end before it, cannot be read as an archive's directory and declares nothing.
// nullopt when a read failed.
std::optional<std::vector<DeclaredDirectory>> declared_directories(std::string_view tail,
                                                                   std::uint64_t tail_offset,
                                                                   const ZipReadInto& read_into);

// The central directory headers a ZIP library reading `directory` goes
// through, counted up to `limit + 1` at most. From the directory's offset,
// one header after the other, each 46 bytes plus the three lengths it states,
// while part of the declared size is left and the header begins with its
// signature. A header running past the declared end does not end the count:
// a library that subtracts each header's size from what is left reads on.
// The bytes are read through `read_into` into one buffer of
// ZIP_HEADER_COUNT_BUFFER_SIZE bytes, so the directory is never held whole.
// nullopt when a read failed.
std::optional<std::uint64_t> count_central_headers(const DeclaredDirectory& directory,
                                                   std::uint64_t limit,
                                                   const ZipReadInto& read_into);

// The most entries a ZIP library opening the archive could go through, for
// any directory the end records in `tail` declare (rules as above): the
// larger of the count a record states and the headers counted over its span,
// at most `limit + 1`; `limit + 1` for a directory that runs past its record,
// 0 when no record declares one. Each distinct span is counted once. nullopt
// when a read failed.
std::optional<std::uint64_t> most_directory_entries(std::string_view tail,
                                                    std::uint64_t tail_offset, std::uint64_t limit,
                                                    const ZipReadInto& read_into);

}  // namespace vantmoor::platform
