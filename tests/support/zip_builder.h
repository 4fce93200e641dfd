// Builds real ZIP files with libzip for tests, including the hostile ones:
// links, special files, chosen "made by" systems and attributes, directories,
// and (by patching the written bytes) lying sizes, other methods and corrupt data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace vantmoor::test_support {

inline constexpr std::uint8_t kMadeOnDos = 0;
inline constexpr std::uint8_t kMadeOnUnix = 3;

// Unix mode bits placed in the upper half of the external attributes.
inline constexpr std::uint32_t unix_attributes(std::uint32_t mode) {
  return mode << 16;
}

struct ZipEntrySpec {
  std::string name;
  std::string data;
  bool directory = false;
  bool stored = false;  // deflate otherwise
  std::uint8_t made_by = kMadeOnUnix;
  // Default: a regular file 0644, or a folder 0755, as made on Unix.
  std::optional<std::uint32_t> external_attributes;
};

class ZipBuilder {
 public:
  ZipBuilder& file(const std::string& name, const std::string& data);
  ZipBuilder& stored_file(const std::string& name, const std::string& data);
  ZipBuilder& directory(const std::string& name);
  ZipBuilder& symlink(const std::string& name, const std::string& target);
  ZipBuilder& add(ZipEntrySpec spec);

  // Writes the archive; throws when libzip refuses.
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<ZipEntrySpec> entries_;
};

// Byte patches of a written archive, for what libzip will not write.
// Each finds the entry by name in the central directory and patches the
// central and the local header alike; they throw when the entry is absent.
void patch_declared_size(const std::filesystem::path& zip, const std::string& name,
                         std::uint32_t size);
void patch_method(const std::filesystem::path& zip, const std::string& name, std::uint16_t method);
// Sets the "encrypted" flag bit in both headers.
void patch_encrypted_flag(const std::filesystem::path& zip, const std::string& name);
// Renames an entry to a name of the same length (libzip refuses duplicates).
void patch_name(const std::filesystem::path& zip, const std::string& name,
                const std::string& new_name);
// Flips one byte of the entry's stored data, `offset` bytes into it.
void corrupt_entry_data(const std::filesystem::path& zip, const std::string& name,
                        std::uint64_t offset = 0);

// Sets both entry counts of the archive's end record (the real central
// directory stays as it is).
void patch_entry_count(const std::filesystem::path& zip, std::uint16_t count);
// An end record of a directory that is not the archive's, as no packer writes.
struct ExtraEndRecord {
  std::uint16_t entries = 0;  // both counts
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
};
// Inserts `count` end records before the archive's own, each declaring
// `record`'s directory, or the archive's own directory when none is given.
void add_end_records(const std::filesystem::path& zip, std::size_t count,
                     std::optional<ExtraEndRecord> record = std::nullopt);
// Rewrites the archive's end in its ZIP64 form, as writers do for archives
// too large for the plain record: a ZIP64 end record and its locator, then a
// plain record whose fields say "see the ZIP64 record". The ZIP64 record
// declares `entries`, or the true count when none is given.
void rewrite_end_as_zip64(const std::filesystem::path& zip,
                          std::optional<std::uint64_t> entries = std::nullopt);

}  // namespace vantmoor::test_support
