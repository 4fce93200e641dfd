// The central directories a ZIP archive's end records declare, and how many
// headers a ZIP library would go through in each, counted from the bytes
// themselves: an archive holding more entries than a caller allows is
// refused before a ZIP library reads (and allocates for) every one of them,
// whatever count its end record states, and so is an archive whose several
// end records would each cost the library a directory read, while the
// records of ZIPs stored inside an archive do not refuse it. Pure functions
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

// The room a ZIP library makes at once for a count stated modulo 65,536,
// and the most entries a plain end record states, plus one.
inline constexpr std::uint64_t ZIP_MODULO_COUNT_ROOM = 0x10000;

// What the end records of ZIPs stored inside an archive (before its central
// directory) may cost a ZIP library that takes each as a candidate. Room for
// entries: one stored ZIP's count, which may be any a plain record states
// (its directory can lie before the span), one growth of the library's table
// for a directory such a record names by chance, and the entries of the
// span's other stored ZIPs.
inline constexpr std::uint64_t ZIP_STORED_RECORDS_ROOM =
    2 * ZIP_MODULO_COUNT_ROOM + ZIP_ENTRIES_IN_NESTED_ARCHIVES;
// Central headers read: a stored ZIP's offsets count from its own start, so
// the place its record names holds a central header only by chance (another
// stored ZIP's directory); the library reads on from there, and checks the
// local header of each entry of a directory it read (see check_end_records),
// each one a header more here. Each header costs the library a few reads and
// allocations, up to 10 microseconds through a positioned read per call:
// this many, over all such records, about 10 ms.
inline constexpr std::uint64_t ZIP_STORED_RECORDS_HEADERS = 1024;
// A record naming a central header costs the library a candidate directory
// of its own (its table, a seek) besides the headers it reads: it counts as
// one header more. 2,900 records naming one header each cost the library
// 94 ms.
inline constexpr std::uint64_t ZIP_STORED_RECORD_HEADER_CHARGE = 1;
// How much more than its size a header's extra field may cost: the library
// parses it into one allocation per field (and one for the field's data),
// and a field of 5 bytes takes two of malloc's smallest chunks, 64 bytes.
inline constexpr std::uint64_t ZIP_EXTRA_FIELD_EXPANSION = 13;
// Bytes of headers read for those records: each central header's fixed
// part, name and comment (which the library keeps while the candidate
// lasts), each local header's fixed part and name, and
// ZIP_EXTRA_FIELD_EXPANSION times either one's extra field, and the
// comparisons of merging a local header's extra fields into its central
// header's (a number growing with the square of theirs), however long each
// is. The library goes through such bytes at up to 6 ns each: 4 MiB
// cost it about 25 ms and 4 MiB of memory; with the headers' own cost,
// records of stored ZIPs add well under 50 ms and 32 MiB to its open of a
// package. A stored ZIP's directory takes a few hundred bytes a header, and
// its local headers fewer: a record would have to name thousands to come
// near.
inline constexpr std::uint64_t ZIP_STORED_RECORDS_BYTES = 4 * 1024 * 1024;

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
  // Where the end record begins in the archive.
  std::uint64_t record_offset = 0;
  // The directory ends right where the record's chain begins: at the plain
  // record, or at the ZIP64 record that ends right at its locator. So does
  // an archive's own directory; a stored ZIP's record names offsets counted
  // from that ZIP's start, so its directory ends before it.
  bool ends_at_its_record = false;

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
// ZIP library opens the archive. A ZIP library takes every record as a
// candidate: it makes room for the entries the record states and, when the
// place the record names begins with a central header, reads and checks the
// whole directory from there, to choose among them (or it takes the last such
// record). A packer writes one record, right after its directory.
//
// The archive's own record is the last one whose directory begins with a
// central header, when that directory ends right where the record stands.
// The records lying before its directory then are stored ZIPs' records
// (their offsets count from their own start): they are not held to `limit`
// nor to one record, only to what they may cost the library. Every other
// record (all of them, when there is no own record) is the archive's.
//
// In this order:
//  1. A ZIP64 directory that runs past its record, or a count past `limit`
//     stated by the last record (the archive's own or one after it):
//     `limit + 1` entries, before any read.
//  2. Records that state more than `limit` + ZIP_ENTRIES_IN_NESTED_ARCHIVES
//     + ZIP_STORED_RECORDS_ROOM entries together (a record stating 0 entries
//     over a header's bytes or more counts ZIP_MODULO_COUNT_ROOM): several
//     records, before any read.
//  3. The archive's records: a count past `limit`: `limit + 1` entries; when
//     there are several, more than `limit` + ZIP_ENTRIES_IN_NESTED_ARCHIVES
//     entries stated together, or more than one naming a directory that
//     begins with a central header: several records.
//  4. Stored ZIPs' records: more than ZIP_STORED_RECORDS_ROOM entries stated
//     together (and for each growth of the library's table while it reads a
//     directory they name), more than ZIP_STORED_RECORDS_HEADERS headers
//     counted over the directories they name (as a record names only bytes
//     before it, none is the archive's), or more than
//     ZIP_STORED_RECORDS_BYTES bytes of them: several records. A library
//     checks a directory it read against its entries' local headers when it
//     has another to choose from, and checks the first one read again with
//     each later one until one passes: each record naming a header counts
//     ZIP_STORED_RECORD_HEADER_CHARGE, the central and the local headers of
//     the directory it names, and the local headers of the costliest
//     directory named before it once more (the package's own record, of the
//     costliest of all); once one names a header, the local headers of the
//     package's own directory count too, which the library then checks.
//  5. The larger of the counts the archive's records state and the headers
//     counted over the one of their directories a library reads (the own
//     record's, if any), at most `limit + 1`.
// Where 2 to 4 refuse the archive while any record states a count past
// `limit`, the answer is `limit + 1` entries instead of several records.
// Whichever candidate the library takes, it goes through no more than that
// directory's headers and ZIP_STORED_RECORDS_HEADERS more, of no more than
// ZIP_STORED_RECORDS_BYTES bytes together; the caller holds the count it
// took to `limit` once it has read it. nullopt when a read failed.
std::optional<EndRecordsCheck> check_end_records(std::string_view tail, std::uint64_t tail_offset,
                                                 std::uint64_t limit, const ZipReadInto& read_into);

}  // namespace vantmoor::platform
