#include "platform/zip_end_records.h"

#include <algorithm>
#include <array>

namespace vantmoor::platform {
namespace {

// Fixed sizes and signatures of the ZIP format's end records and headers.
constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::string_view kZip64LocatorSignature{"PK\x06\x07", 4};
constexpr std::string_view kZip64EndSignature{"PK\x06\x06", 4};
constexpr std::string_view kCentralHeaderSignature{"PK\x01\x02", 4};
constexpr std::string_view kLocalHeaderSignature{"PK\x03\x04", 4};
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
// Where a central header states the lengths of its name, extra field and comment.
constexpr std::size_t kNameLengthAt = 28;
constexpr std::size_t kExtraLengthAt = 30;
constexpr std::size_t kCommentLengthAt = 32;
// Where a central header states its entry's local header, and the value
// that leaves the place to a ZIP64 extra field.
constexpr std::size_t kLocalHeaderOffsetAt = 42;
constexpr std::uint64_t kOffsetInZip64Field = 0xffffffff;
// A local header's fixed part, and where it states its name's and extra
// field's lengths.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kLocalNameLengthAt = 26;
constexpr std::size_t kLocalExtraLengthAt = 28;
// The smallest extra field: its id and its size.
constexpr std::uint64_t kExtraFieldHeaderSize = 4;
// A comparison of two extra fields costs a library about a quarter of what
// a byte of a header does (0.8 ns against up to 6).
constexpr std::uint64_t kComparisonsPerByte = 4;

// What a library merging a local header's extra field of `local_extra`
// bytes into its central header's of `central_extra` compares, as bytes: it
// looks for each local field among the entry's fields, those it merged
// before included, so that distinct fields cost the square of their number.
// A central header without fields takes the local list as it is.
std::uint64_t merge_bytes(std::uint64_t central_extra, std::uint64_t local_extra) {
  if (central_extra < kExtraFieldHeaderSize)
    return 0;
  const std::uint64_t local_fields = local_extra / kExtraFieldHeaderSize;
  const std::uint64_t fields = (central_extra + local_extra) / kExtraFieldHeaderSize;
  return local_fields * fields / kComparisonsPerByte;
}

// The longest name or extra field a header states.
constexpr std::uint64_t kLongestPart = 0xffff;

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kNoLimit - b ? kNoLimit : a + b;
}

// What reading the ZIP64 record a locator points to gave.
enum class Zip64Read { kRead, kAbsent, kFailed };

// The directory the ZIP64 record a locator at `locator` points to declares,
// for the plain record at `declared.record_offset`.
Zip64Read zip64_directory(std::string_view locator, const ZipReadInto& read_into,
                          DeclaredDirectory& declared) {
  const std::uint64_t record_offset = little_endian(locator, 8, 8);
  const std::uint64_t locator_offset = declared.record_offset - kZip64LocatorSize;
  std::array<char, kZip64EndRecordSize> bytes{};
  const std::optional<std::size_t> got = read_into(record_offset, bytes);
  if (!got)
    return Zip64Read::kFailed;
  const std::string_view record(bytes.data(), *got);
  if (record.size() != kZip64EndRecordSize || !record.starts_with(kZip64EndSignature))
    return Zip64Read::kAbsent;
  const std::uint64_t on_this_disk = little_endian(record, 24, 8);
  const std::uint64_t total = little_endian(record, 32, 8);
  declared.size = little_endian(record, 40, 8);
  declared.offset = little_endian(record, 48, 8);
  declared.entries = std::max(on_this_disk, total);
  const std::uint64_t directory_end = saturating_add(declared.offset, declared.size);
  declared.runs_past_its_record = directory_end > record_offset;
  // The record's size counts what follows its first 12 bytes.
  const std::uint64_t record_end =
      saturating_add(saturating_add(record_offset, 12), little_endian(record, 4, 8));
  declared.ends_at_its_record = directory_end == record_offset && record_end == locator_offset;
  return Zip64Read::kRead;
}

// The directory a plain record at `position` in the archive declares.
std::optional<DeclaredDirectory> plain_directory(std::string_view record, std::uint64_t position) {
  const std::uint64_t on_this_disk = little_endian(record, 8, 2);
  const std::uint64_t total = little_endian(record, 10, 2);
  const std::uint64_t directory_size = little_endian(record, 12, 4);
  const std::uint64_t directory_offset = little_endian(record, 16, 4);
  if (on_this_disk != total || directory_offset + directory_size > position)
    return std::nullopt;
  return DeclaredDirectory{.entries = total,
                           .offset = directory_offset,
                           .size = directory_size,
                           .record_offset = position,
                           .ends_at_its_record = directory_offset + directory_size == position};
}

// The room a ZIP library makes for a record's entries before it reads a
// header: a count stated as 0 over a header's bytes or more is taken for one
// stated modulo 65,536.
std::uint64_t room_for(const DeclaredDirectory& directory) {
  const bool grows = directory.entries == 0 && directory.size >= ZIP_CENTRAL_HEADER_FIXED_SIZE;
  return grows ? ZIP_MODULO_COUNT_ROOM : directory.entries;
}

// Whether a ZIP library would read headers from the directories records
// name: it is not empty and begins with a central header's signature. A run
// of records naming one place costs one read.
class HeaderLook {
 public:
  explicit HeaderLook(const ZipReadInto& read_into) : read_into_(read_into) {}

  // nullopt when the read failed.
  std::optional<bool> begins_with_a_header(const DeclaredDirectory& directory) {
    if (directory.size == 0)
      return false;
    if (looked_ && last_offset_ == directory.offset)
      return last_answer_;
    std::array<char, kCentralHeaderSignature.size()> bytes{};
    const std::optional<std::size_t> got = read_into_(directory.offset, bytes);
    if (!got)
      return std::nullopt;
    looked_ = true;
    last_offset_ = directory.offset;
    last_answer_ = std::string_view(bytes.data(), *got) == kCentralHeaderSignature;
    return last_answer_;
  }

 private:
  const ZipReadInto& read_into_;
  bool looked_ = false;
  std::uint64_t last_offset_ = 0;
  bool last_answer_ = false;
};

// What a count of central headers went through.
struct HeaderCount {
  std::uint64_t headers = 0;  // at most the limit plus one
  // The bytes those headers cost a library (ZIP_STORED_RECORDS_BYTES)...
  std::uint64_t bytes = 0;
  // ...and the bytes of their entries' local headers, when asked for; the
  // two together past the byte limit by at most the last header's.
  std::uint64_t local_bytes = 0;
};

// What the local header at `offset` costs a library checking a directory
// against its entries' local headers: its fixed part, name and extra field
// (which it parses, as in a central header, and merges into the entry's,
// of `central_extra` bytes), as far as the archive holds them: a part
// running past its end fails the library's read, and so does the rest. An
// offset left to a ZIP64 field is taken at the worst. nullopt when a read
// failed.
std::optional<std::uint64_t> local_header_bytes(std::uint64_t offset, std::uint64_t central_extra,
                                                const ZipReadInto& read_into) {
  if (offset == kOffsetInZip64Field)
    return kLocalHeaderSize + kLongestPart + ZIP_EXTRA_FIELD_EXPANSION * kLongestPart +
           merge_bytes(central_extra, kLongestPart);
  std::array<char, kLocalHeaderSize> bytes{};
  const std::optional<std::size_t> got = read_into(offset, bytes);
  if (!got)
    return std::nullopt;
  const std::string_view header(bytes.data(), *got);
  if (header.size() < kLocalHeaderSize || !header.starts_with(kLocalHeaderSignature))
    return kLocalHeaderSize;  // the library's check ends there
  const std::uint64_t name = little_endian(header, kLocalNameLengthAt, 2);
  const std::uint64_t extra = little_endian(header, kLocalExtraLengthAt, 2);
  // Whether the archive holds the part ending `end` bytes after the header
  // begins: its last byte can be read.
  const auto held = [&](std::uint64_t end) -> std::optional<bool> {
    std::array<char, 1> last{};
    const std::optional<std::size_t> read = read_into(offset + end - 1, last);
    if (!read)
      return std::nullopt;
    return *read == 1;
  };
  const std::optional<bool> name_held = held(kLocalHeaderSize + name);
  if (!name_held)
    return std::nullopt;
  if (!*name_held)
    return kLocalHeaderSize;
  const std::optional<bool> extra_held = held(kLocalHeaderSize + name + extra);
  if (!extra_held)
    return std::nullopt;
  if (!*extra_held)
    return kLocalHeaderSize + name;
  return kLocalHeaderSize + name + ZIP_EXTRA_FIELD_EXPANSION * extra +
         merge_bytes(central_extra, extra);
}

// Which headers' bytes a count adds up.
enum class Counted {
  kCentral,          // the central headers'
  kCentralAndLocal,  // theirs and their entries' local headers'
  kLocal,            // only the local headers' (the central ones are read anyway)
};

// count_central_headers through `buffer`, whose reads begin at `first_read`
// bytes and double up to the buffer's size: a count that ends early reads
// little. It also ends once the bytes `counted` come past `byte_limit`.
std::optional<HeaderCount> count_headers(const DeclaredDirectory& directory, std::uint64_t limit,
                                         std::uint64_t byte_limit, Counted counted,
                                         const ZipReadInto& read_into, std::vector<char>& buffer,
                                         std::size_t first_read) {
  std::size_t most_read = std::min(first_read, buffer.size());
  std::uint64_t buffer_offset = 0;  // where the buffer's bytes begin in the archive
  std::size_t buffered = 0;
  std::uint64_t position = directory.offset;
  // Wraps below zero as a library's unsigned count of what is left does.
  std::uint64_t left = directory.size;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t local_bytes = 0;
  while (left > 0 && count <= limit && saturating_add(bytes, local_bytes) <= byte_limit) {
    if (position < buffer_offset || position - buffer_offset > buffered ||
        buffered - (position - buffer_offset) < ZIP_CENTRAL_HEADER_FIXED_SIZE) {
      // Asks for no more than the span still holds, so a small directory
      // costs a small read.
      const std::size_t want = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(left, ZIP_CENTRAL_HEADER_FIXED_SIZE, most_read));
      const std::optional<std::size_t> got = read_into(position, std::span(buffer.data(), want));
      if (!got)
        return std::nullopt;
      buffer_offset = position;
      buffered = *got;
      most_read = std::min(most_read * 2, buffer.size());
      if (buffered < ZIP_CENTRAL_HEADER_FIXED_SIZE)
        break;  // the archive ends inside the header
    }
    const std::string_view header(buffer.data() + (position - buffer_offset),
                                  ZIP_CENTRAL_HEADER_FIXED_SIZE);
    if (!header.starts_with(kCentralHeaderSignature))
      break;
    ++count;
    const std::uint64_t extra = little_endian(header, kExtraLengthAt, 2);
    const std::uint64_t name_and_comment =
        little_endian(header, kNameLengthAt, 2) + little_endian(header, kCommentLengthAt, 2);
    const std::uint64_t size = ZIP_CENTRAL_HEADER_FIXED_SIZE + name_and_comment + extra;
    if (counted != Counted::kLocal) {
      bytes = saturating_add(bytes, ZIP_CENTRAL_HEADER_FIXED_SIZE + name_and_comment +
                                        ZIP_EXTRA_FIELD_EXPANSION * extra);
    }
    if (counted != Counted::kCentral) {
      const std::optional<std::uint64_t> local =
          local_header_bytes(little_endian(header, kLocalHeaderOffsetAt, 4), extra, read_into);
      if (!local)
        return std::nullopt;
      local_bytes = saturating_add(local_bytes, *local);
    }
    left -= size;
    position = saturating_add(position, size);
  }
  return HeaderCount{std::min(count, saturating_add(limit, 1)), bytes, local_bytes};
}

// The first read of a count over a directory a stored ZIP's record names:
// many such records cost little reading each.
constexpr std::size_t kStoredRecordFirstRead = 4096;

}  // namespace

std::optional<std::vector<DeclaredDirectory>> declared_directories(std::string_view tail,
                                                                   std::uint64_t tail_offset,
                                                                   const ZipReadInto& read_into) {
  std::vector<DeclaredDirectory> found;
  for (std::size_t at = tail.find(kEndSignature); at != std::string_view::npos;
       at = tail.find(kEndSignature, at + 1)) {
    if (tail.size() - at < kEndRecordSize)
      break;
    if (at >= kZip64LocatorSize &&
        tail.substr(at - kZip64LocatorSize).starts_with(kZip64LocatorSignature)) {
      DeclaredDirectory declared;
      declared.record_offset = tail_offset + at;
      const Zip64Read read = zip64_directory(tail.substr(at - kZip64LocatorSize, kZip64LocatorSize),
                                             read_into, declared);
      if (read == Zip64Read::kFailed)
        return std::nullopt;
      if (read == Zip64Read::kRead)
        found.push_back(declared);
    } else if (auto declared = plain_directory(tail.substr(at, kEndRecordSize), tail_offset + at)) {
      found.push_back(*declared);
    }
  }
  return found;
}

std::optional<std::uint64_t> count_central_headers(const DeclaredDirectory& directory,
                                                   std::uint64_t limit,
                                                   const ZipReadInto& read_into) {
  std::vector<char> buffer(ZIP_HEADER_COUNT_BUFFER_SIZE);
  const std::optional<HeaderCount> counted = count_headers(
      directory, limit, kNoLimit, Counted::kCentral, read_into, buffer, buffer.size());
  if (!counted)
    return std::nullopt;
  return counted->headers;
}

std::optional<EndRecordsCheck> check_end_records(std::string_view tail, std::uint64_t tail_offset,
                                                 std::uint64_t limit,
                                                 const ZipReadInto& read_into) {
  const std::optional<std::vector<DeclaredDirectory>> found =
      declared_directories(tail, tail_offset, read_into);
  if (!found)
    return std::nullopt;
  const std::vector<DeclaredDirectory>& directories = *found;
  if (directories.empty())
    return EndRecordsCheck{false, 0};
  const EndRecordsCheck refused{false, saturating_add(limit, 1)};

  // 1 and 2, before any read. The last record is the archive's own or lies
  // after it.
  std::uint64_t stated = 0;  // room for entries, over all records
  bool past_limit = false;   // a record states more entries than `limit`
  for (const DeclaredDirectory& directory : directories) {
    if (directory.runs_past_its_record)
      return refused;
    stated = saturating_add(stated, room_for(directory));
    past_limit = past_limit || directory.entries > limit;
  }
  if (directories.back().entries > limit)
    return refused;
  // An archive refused with a record stating a count past `limit` holds too
  // many entries, whichever record it is.
  const EndRecordsCheck several = past_limit ? refused : EndRecordsCheck{true, 0};
  const std::uint64_t archive_room = saturating_add(limit, ZIP_ENTRIES_IN_NESTED_ARCHIVES);
  if (stated > saturating_add(archive_room, ZIP_STORED_RECORDS_ROOM))
    return several;

  // The records whose directory a library would read headers from, and the
  // archive's own record among them.
  HeaderLook look(read_into);
  std::vector<bool> read_from(directories.size());
  const DeclaredDirectory* own = nullptr;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const std::optional<bool> begins = look.begins_with_a_header(directories[i]);
    if (!begins)
      return std::nullopt;
    read_from[i] = *begins;
    if (*begins)
      own = &directories[i];
  }
  if (own != nullptr && !own->ends_at_its_record)
    own = nullptr;
  // A stored ZIP lies before the archive's directory, and so does its record.
  const auto stored = [own](const DeclaredDirectory& directory) {
    return own != nullptr && directory.record_offset + kEndRecordSize <= own->offset;
  };

  // 3. The archive's records.
  std::uint64_t most = 0;
  std::uint64_t archive_stated = 0;
  std::size_t archive_records = 0;
  for (const DeclaredDirectory& directory : directories) {
    if (stored(directory))
      continue;
    if (directory.entries > limit)
      return refused;
    most = std::max(most, directory.entries);
    archive_stated = saturating_add(archive_stated, room_for(directory));
    ++archive_records;
  }
  // One record alone may state its count modulo 65,536.
  if (archive_records > 1 && archive_stated > archive_room)
    return several;
  const DeclaredDirectory* read = nullptr;  // the one directory of the archive a library reads
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (!read_from[i] || stored(directories[i]))
      continue;
    if (read != nullptr)
      return several;
    read = &directories[i];
  }

  // 4. Stored ZIPs' records.
  std::vector<char> buffer(ZIP_HEADER_COUNT_BUFFER_SIZE);
  std::uint64_t stored_room = 0;
  for (const DeclaredDirectory& directory : directories) {
    if (stored(directory))
      stored_room = saturating_add(stored_room, room_for(directory));
  }
  if (stored_room > ZIP_STORED_RECORDS_ROOM)
    return several;
  // A library checks a directory it read against its entries' local headers
  // once it has another to choose from, and until one passes it checks the
  // first it read again with each later one, the package's own too. So each
  // record naming headers costs their central and their local headers, and a
  // check of the costliest directory named before it (and the package's own
  // record one more).
  std::uint64_t stored_headers = 0;  // headers, and what the records naming them stand for
  std::uint64_t stored_bytes = 0;
  std::uint64_t checked_again_headers = 0;
  std::uint64_t checked_again_bytes = 0;
  const auto over = [&stored_headers, &stored_bytes] {
    return stored_headers > ZIP_STORED_RECORDS_HEADERS || stored_bytes > ZIP_STORED_RECORDS_BYTES;
  };
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const DeclaredDirectory& directory = directories[i];
    if (!read_from[i] || !stored(directory))
      continue;
    stored_headers =
        saturating_add(stored_headers, ZIP_STORED_RECORD_HEADER_CHARGE + checked_again_headers);
    stored_bytes = saturating_add(stored_bytes, checked_again_bytes);
    if (over())
      return several;
    const std::optional<HeaderCount> counted =
        count_headers(directory, (ZIP_STORED_RECORDS_HEADERS - stored_headers) / 2,
                      ZIP_STORED_RECORDS_BYTES - stored_bytes, Counted::kCentralAndLocal, read_into,
                      buffer, kStoredRecordFirstRead);
    if (!counted)
      return std::nullopt;
    stored_headers = saturating_add(stored_headers, 2 * counted->headers);
    stored_bytes =
        saturating_add(stored_bytes, saturating_add(counted->bytes, counted->local_bytes));
    if (over())
      return several;
    checked_again_headers = std::max(checked_again_headers, counted->headers);
    checked_again_bytes = std::max(checked_again_bytes, counted->local_bytes);
    // A library finding more headers than stated makes room for 65,536 more
    // (a count stated as 0 was taken for that already).
    if (directory.entries > 0 && counted->headers > directory.entries) {
      stored_room = saturating_add(stored_room, ZIP_MODULO_COUNT_ROOM);
      if (stored_room > ZIP_STORED_RECORDS_ROOM)
        return several;
    }
  }
  stored_headers = saturating_add(stored_headers, checked_again_headers);
  stored_bytes = saturating_add(stored_bytes, checked_again_bytes);
  if (over())
    return several;
  // With a stored ZIP's directory to choose from, the library checks the
  // package's own directory against its local headers too, which it would
  // not read otherwise.
  if (checked_again_headers > 0 && read != nullptr) {
    const std::optional<HeaderCount> counted = count_headers(
        *read, ZIP_STORED_RECORDS_HEADERS - stored_headers, ZIP_STORED_RECORDS_BYTES - stored_bytes,
        Counted::kLocal, read_into, buffer, kStoredRecordFirstRead);
    if (!counted)
      return std::nullopt;
    stored_headers = saturating_add(stored_headers, counted->headers);
    stored_bytes = saturating_add(stored_bytes, counted->local_bytes);
    if (over())
      return several;
  }

  // 5.
  if (read == nullptr)
    return EndRecordsCheck{false, most};
  const std::optional<HeaderCount> counted =
      count_headers(*read, limit, kNoLimit, Counted::kCentral, read_into, buffer, buffer.size());
  if (!counted)
    return std::nullopt;
  if (counted->headers > limit)
    return refused;
  return EndRecordsCheck{false, std::max(most, counted->headers)};
}

}  // namespace vantmoor::platform
