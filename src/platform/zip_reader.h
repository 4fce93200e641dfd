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

// What reading an archive's central directory found.
enum class DirectoryRead {
  kRead,            // the entries can be looked at
  kTooManyEntries,  // more entries than allowed: refused, mostly before the library read them
};

class ZipArchive {
 public:
  struct State;

  // Opens the file for reading (no final link followed; below a registered
  // data root, no link on the way either, which gives the link guard's
  // message): failure is the system's error text. read_directory is a
  // separate step so callers can tell the two apart.
  static Result<ZipArchive> open_file(const std::filesystem::path& path);

  // Another handle on the file this one opened, its directory not yet read.
  // It reads through the same open descriptor with positioned reads, never
  // reopening the file by name, so every handle reads the file the first one
  // opened, even after its name came to name another; each handle may be
  // used on a thread of its own.
  ZipArchive share() const;

  // Reads the central directory when it can hold no more than `most_entries`
  // entries. First the end records are read and checked, and the headers of
  // the directory a ZIP library would read are counted over its span
  // (check_end_records in zip_end_records.h: at most `most_entries + 1`
  // headers, through a fixed buffer); only when no count passes
  // `most_entries` does the ZIP library read the directory, and its own count
  // is held to the same bound. kTooManyEntries when a count passes it.
  // Failure: the system's text for a read error, a text of this reader for
  // several end records that would each cost the library a directory read,
  // libzip's for a directory it refuses.
  Result<DirectoryRead> read_directory(std::uint64_t most_entries);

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
