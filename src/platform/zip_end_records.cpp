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
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
// Where a central header states the lengths of its name, extra field and comment.
constexpr std::size_t kNameLengthAt = 28;
constexpr std::size_t kExtraLengthAt = 30;
constexpr std::size_t kCommentLengthAt = 32;

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The room a ZIP library makes at once when it finds more headers than the
// record states: such counts are stated modulo 65,536.
constexpr std::uint64_t kRoomForAModuloCount = 0x10000;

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

// The directory the ZIP64 record a locator at `locator` points to declares.
Zip64Read zip64_directory(std::string_view locator, const ZipReadInto& read_into,
                          DeclaredDirectory& declared) {
  const std::uint64_t record_offset = little_endian(locator, 8, 8);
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
  declared.runs_past_its_record = saturating_add(declared.offset, declared.size) > record_offset;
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
  return DeclaredDirectory{total, directory_offset, directory_size, false};
}

// Whether a ZIP library would read headers from `directory`: it is not
// empty and begins with a central header's signature. nullopt when the
// read failed.
std::optional<bool> begins_with_a_header(const DeclaredDirectory& directory,
                                         const ZipReadInto& read_into) {
  if (directory.size == 0)
    return false;
  std::array<char, kCentralHeaderSignature.size()> bytes{};
  const std::optional<std::size_t> got = read_into(directory.offset, bytes);
  if (!got)
    return std::nullopt;
  return std::string_view(bytes.data(), *got) == kCentralHeaderSignature;
}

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
  std::uint64_t buffer_offset = 0;  // where the buffer's bytes begin in the archive
  std::size_t buffered = 0;
  std::uint64_t position = directory.offset;
  // Wraps below zero as a library's unsigned count of what is left does.
  std::uint64_t left = directory.size;
  std::uint64_t count = 0;
  while (left > 0 && count <= limit) {
    if (position < buffer_offset || position - buffer_offset > buffered ||
        buffered - (position - buffer_offset) < ZIP_CENTRAL_HEADER_FIXED_SIZE) {
      // Asks for no more than the span still holds, so a small directory
      // costs a small read.
      const std::size_t want = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(left, ZIP_CENTRAL_HEADER_FIXED_SIZE, buffer.size()));
      const std::optional<std::size_t> got = read_into(position, std::span(buffer.data(), want));
      if (!got)
        return std::nullopt;
      buffer_offset = position;
      buffered = *got;
      if (buffered < ZIP_CENTRAL_HEADER_FIXED_SIZE)
        break;  // the archive ends inside the header
    }
    const std::string_view header(buffer.data() + (position - buffer_offset),
                                  ZIP_CENTRAL_HEADER_FIXED_SIZE);
    if (!header.starts_with(kCentralHeaderSignature))
      break;
    ++count;
    const std::uint64_t size =
        ZIP_CENTRAL_HEADER_FIXED_SIZE + little_endian(header, kNameLengthAt, 2) +
        little_endian(header, kExtraLengthAt, 2) + little_endian(header, kCommentLengthAt, 2);
    left -= size;
    position = saturating_add(position, size);
  }
  return std::min(count, saturating_add(limit, 1));
}

std::optional<EndRecordsCheck> check_end_records(std::string_view tail, std::uint64_t tail_offset,
                                                 std::uint64_t limit,
                                                 const ZipReadInto& read_into) {
  const std::optional<std::vector<DeclaredDirectory>> directories =
      declared_directories(tail, tail_offset, read_into);
  if (!directories)
    return std::nullopt;
  const EndRecordsCheck refused{false, saturating_add(limit, 1)};
  std::uint64_t most = 0;
  std::uint64_t stated = 0;  // room for entries, over all records
  for (const DeclaredDirectory& directory : *directories) {
    if (directory.runs_past_its_record || directory.entries > limit)
      return refused;
    most = std::max(most, directory.entries);
    const bool grows = directory.entries == 0 && directory.size >= ZIP_CENTRAL_HEADER_FIXED_SIZE;
    stated = saturating_add(stated, grows ? kRoomForAModuloCount : directory.entries);
  }

  // The one directory a library would read, if any.
  const DeclaredDirectory* read = nullptr;
  if (directories->size() == 1) {
    read = &directories->front();
  } else if (directories->size() > 1) {
    constexpr EndRecordsCheck several{true, 0};
    if (stated > saturating_add(limit, ZIP_ENTRIES_IN_NESTED_ARCHIVES))
      return several;
    for (const DeclaredDirectory& directory : *directories) {
      if (read != nullptr && directory == *read)
        return several;  // no need to look again
      const std::optional<bool> begins = begins_with_a_header(directory, read_into);
      if (!begins)
        return std::nullopt;
      if (!*begins)
        continue;
      if (read != nullptr)
        return several;
      read = &directory;
    }
  }
  if (read == nullptr)
    return EndRecordsCheck{false, most};
  const std::optional<std::uint64_t> headers = count_central_headers(*read, limit, read_into);
  if (!headers)
    return std::nullopt;
  if (*headers > limit)
    return refused;
  return EndRecordsCheck{false, std::max(most, *headers)};
}

}  // namespace vantmoor::platform
