// The central directories a ZIP archive's end records declare, and how many
// headers a ZIP library would go through in each, counted from the bytes
// themselves: an archive holding more entries than a caller allows is
// refused before a ZIP library reads (and allocates for) every one of them,
// whatever count its end record states, and so is an archive whose several
// end records would each cost the library a directory read. Pure functions
// over bytes: every read goes through a function the caller hands in.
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

// The most entries that ZIPs stored inside an archive can hold in
// directories lying inside the search span, 46 bytes a header at least.
inline constexpr std::uint64_t ZIP_ENTRIES_IN_NESTED_ARCHIVES =
    ZIP_END_SEARCH_SPAN / ZIP_CENTRAL_HEADER_FIXED_SIZE;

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

// What the end records in an archive's tail let a ZIP library do.
struct EndRecordsCheck {
  // The tail holds several end records in a form no packer writes: the
  // archive is refused whatever its entries (see check_end_records).
  bool several_records = false;
  // Otherwise: the most entries a ZIP library opening the archive could go
  // through, at most `limit + 1`.
  std::uint64_t most_entries = 0;

  bool operator==(const EndRecordsCheck&) const = default;
};

// Checks the end records in `tail` (rules of declared_directories) before a
// ZIP library opens the archive, in this order:
//  1. A directory that runs past its record, or a count stated past `limit`:
//     `limit + 1` entries, before any further read.
//  2. Several records. A ZIP library takes every record as a candidate: it
//     makes room for the entries the record states and reads and checks the
//     whole directory the record names, to choose among them, so a thousand
//     records of one directory cost a thousand reads of it. A packer writes
//     one record. A ZIP stored near the archive's end adds its own, but the
//     place that record names holds no central header of the archive (its
//     offsets count from the stored ZIP's start); and as a packer puts each
//     directory right before its record, all directories but the first
//     record's lie inside the span, 46 bytes or more an entry. So several
//     records are refused (`several_records`) when more than one names a
//     directory that begins with a central header, or when together they
//     state more than `limit` + ZIP_ENTRIES_IN_NESTED_ARCHIVES entries (a
//     record stating 0 entries over a header's bytes or more counts 65,536:
//     the room a library makes at once for a count stated modulo 65,536).
//  3. The larger of the counts the records state and the headers counted
//     over the one directory a library would read, at most `limit + 1`.
// nullopt when a read failed.
std::optional<EndRecordsCheck> check_end_records(std::string_view tail, std::uint64_t tail_offset,
                                                 std::uint64_t limit, const ZipReadInto& read_into);

}  // namespace vantmoor::platform
