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

// The entry count of the ZIP64 record a locator at `locator` points to.
std::optional<std::uint64_t> zip64_entry_count(std::string_view locator,
                                               const ZipBytesAt& bytes_at) {
  const std::uint64_t record_offset = little_endian(locator, 8, 8);
  std::optional<std::string> record = bytes_at(record_offset, kZip64EndRecordSize);
  if (!record || record->size() != kZip64EndRecordSize ||
      !std::string_view(*record).starts_with(kZip64EndSignature))
    return std::nullopt;
  const std::uint64_t on_this_disk = little_endian(*record, 24, 8);
  const std::uint64_t total = little_endian(*record, 32, 8);
  return std::max(on_this_disk, total);
}

// The entry count of a plain record at `position` in the archive.
std::optional<std::uint64_t> plain_entry_count(std::string_view record, std::uint64_t position) {
  const std::uint64_t on_this_disk = little_endian(record, 8, 2);
  const std::uint64_t total = little_endian(record, 10, 2);
  const std::uint64_t directory_size = little_endian(record, 12, 4);
  const std::uint64_t directory_offset = little_endian(record, 16, 4);
  if (on_this_disk != total || directory_offset + directory_size > position)
    return std::nullopt;
  return total;
}

}  // namespace

std::optional<std::uint64_t> largest_declared_entry_count(std::string_view tail,
                                                          std::uint64_t tail_offset,
                                                          const ZipBytesAt& bytes_at) {
  std::optional<std::uint64_t> largest;
  for (std::size_t at = tail.find(kEndSignature); at != std::string_view::npos;
       at = tail.find(kEndSignature, at + 1)) {
    if (tail.size() - at < kEndRecordSize)
      break;
    std::optional<std::uint64_t> count;
    if (at >= kZip64LocatorSize &&
        tail.substr(at - kZip64LocatorSize).starts_with(kZip64LocatorSignature))
      count = zip64_entry_count(tail.substr(at - kZip64LocatorSize, kZip64LocatorSize), bytes_at);
    else
      count = plain_entry_count(tail.substr(at, kEndRecordSize), tail_offset + at);
    if (count)
      largest = std::max(largest.value_or(0), *count);
  }
  return largest;
}

}  // namespace vantmoor::platform
