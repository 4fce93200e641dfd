// Reading ZIP packages: the central directory by index, and a streamed,
// capped read of one entry's data that stays untrusted until it ends cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/zip_end_records.h"

namespace vantmoor::platform {

// The "made by" host systems that decide how external attributes read.
inline constexpr std::uint8_t ZIP_MADE_ON_DOS = 0;
inline constexpr std::uint8_t ZIP_MADE_ON_UNIX = 3;

struct ZipEntryInfo {
  std::string name;  // as stored, no conversion of its bytes
  std::uint8_t made_by = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t declared_size = 0;  // uncompressed size in the central directory
};

// The data of one entry, decompressed. libzip neither stops at the declared
// size nor withholds data whose CRC-32 turns out wrong at the end, so this
// reader never yields more than the declared size plus one byte (enough for a
// caller to see the entry is longer than declared), and the bytes count as
// verified only once read() has answered 0: that answer means the entry ended
// and its CRC-32 matched (the data may still be shorter than declared).
class ZipEntryReader {
 public:
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Up to `size` bytes; 0 at a clean end. Damaged data, a CRC mismatch or data
  // past the extra byte fail with libzip's text.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  struct State;

  // Opens the file for reading (no final link followed; below a registered
  // data root, no link on the way either, which gives the link guard's
  // message): failure is the system's error text. Then reads its central directory: failure is libzip's.
  // The two steps are separate so callers can tell them apart.
  static Result<ZipArchive> open_file(const std::filesystem::path& path);
  // Before read_directory: the largest entry count and directory size the
  // archive's end records declare (see zip_end_records.h), nullopt when it
  // has none. Only those records are read, so a caller can refuse an archive
  // of too many entries, or of too large a directory, before its directory
  // is. A read failure gives the system's text.
  Result<std::optional<DeclaredDirectory>> declared_directory() const;
  Result<void> read_directory();

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  Result<ZipEntryInfo> entry(std::uint64_t index) const;
  // Only stored and deflate entries without encryption open.
  Result<ZipEntryReader> open_entry(std::uint64_t index);

 private:
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantmoor::platform
