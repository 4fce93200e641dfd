#include "platform/zip_end_records.h"

#include <algorithm>

namespace vantmoor::platform {
namespace {

// Fixed sizes and signatures of the ZIP format's end records.
constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::string_view kZip64LocatorSignature{"PK\x06\x07", 4};
constexpr std::string_view kZip64EndSignature{"PK\x06\x06", 4};
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kNoLimit - b ? kNoLimit : a + b;
}

// The directory the ZIP64 record a locator at `locator` points to declares.
std::optional<DeclaredDirectory> zip64_directory(std::string_view locator,
                                                 const ZipBytesAt& bytes_at) {
  const std::uint64_t record_offset = little_endian(locator, 8, 8);
  std::optional<std::string> record = bytes_at(record_offset, kZip64EndRecordSize);
  if (!record || record->size() != kZip64EndRecordSize ||
      !std::string_view(*record).starts_with(kZip64EndSignature))
    return std::nullopt;
  const std::uint64_t on_this_disk = little_endian(*record, 24, 8);
  const std::uint64_t total = little_endian(*record, 32, 8);
  const std::uint64_t directory_size = little_endian(*record, 40, 8);
  const std::uint64_t directory_offset = little_endian(*record, 48, 8);
  const bool fits = saturating_add(directory_offset, directory_size) <= record_offset;
  return DeclaredDirectory{std::max(on_this_disk, total), fits ? directory_size : kNoLimit};
}

// The directory a plain record at `position` in the archive declares.
std::optional<DeclaredDirectory> plain_directory(std::string_view record, std::uint64_t position) {
  const std::uint64_t on_this_disk = little_endian(record, 8, 2);
  const std::uint64_t total = little_endian(record, 10, 2);
  const std::uint64_t directory_size = little_endian(record, 12, 4);
  const std::uint64_t directory_offset = little_endian(record, 16, 4);
  if (on_this_disk != total || directory_offset + directory_size > position)
    return std::nullopt;
  return DeclaredDirectory{total, directory_size};
}

}  // namespace

std::uint64_t largest_directory_size(std::uint64_t entries, std::uint64_t longest_name) {
  const std::uint64_t header = ZIP_CENTRAL_HEADER_FIXED_SIZE +
                               std::min(longest_name, ZIP_FIELD_LENGTH_MAX) +
                               2 * ZIP_FIELD_LENGTH_MAX;
  return entries > kNoLimit / header ? kNoLimit : entries * header;
}

std::optional<DeclaredDirectory> largest_declared_directory(std::string_view tail,
                                                            std::uint64_t tail_offset,
                                                            const ZipBytesAt& bytes_at) {
  std::optional<DeclaredDirectory> largest;
  for (std::size_t at = tail.find(kEndSignature); at != std::string_view::npos;
       at = tail.find(kEndSignature, at + 1)) {
    if (tail.size() - at < kEndRecordSize)
      break;
    std::optional<DeclaredDirectory> declared;
    if (at >= kZip64LocatorSize &&
        tail.substr(at - kZip64LocatorSize).starts_with(kZip64LocatorSignature))
      declared = zip64_directory(tail.substr(at - kZip64LocatorSize, kZip64LocatorSize), bytes_at);
    else
      declared = plain_directory(tail.substr(at, kEndRecordSize), tail_offset + at);
    if (!declared)
      continue;
    if (!largest)
      largest = DeclaredDirectory{};
    largest->entries = std::max(largest->entries, declared->entries);
    largest->size = std::max(largest->size, declared->size);
  }
  return largest;
}

std::optional<std::uint64_t> largest_declared_entry_count(std::string_view tail,
                                                          std::uint64_t tail_offset,
                                                          const ZipBytesAt& bytes_at) {
  std::optional<DeclaredDirectory> declared =
      largest_declared_directory(tail, tail_offset, bytes_at);
  if (!declared)
    return std::nullopt;
  return declared->entries;
}

}  // namespace vantmoor::platform
