/*
 * Writes test archives in two stages. ZipBuilder collects entry specs and hands them to libzip in
 * the order they were added; the patch functions then load the finished file whole, change bytes
 * at fixed ZIP header offsets and store it back. Entry patches find their place through
 * find_headers, end-of-archive patches through find_end_record. Offsets are taken from the start
 * of the file, and out-of-range accesses through at() throw.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vantmoor::test_support {
namespace {

// ZIP numbers are little-endian, so the loop starts at the highest byte: 50 4b 01 02 becomes
// 0x02014b50, the central header signature sought in find_headers.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}

void write_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

void write_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<char>(value & 0xff);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}

std::string load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void store(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Both are positions of a header's signature, to which the patch functions add field offsets. The
// two layouts differ, so the same field lies at different distances in each.
struct HeaderOffsets {
  std::size_t central;
  std::size_t local;
};

// Finds the central-directory record named `name` and its local header.
HeaderOffsets find_headers(const std::string& bytes, const std::string& name) {
  // A central header has 46 fixed bytes before its name. The scan goes byte by byte from the start
  // and returns the first entry with the name, so later duplicates are not reached.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (read_u32(bytes, at) != 0x02014b50)
      continue;
    std::uint16_t name_length = read_u16(bytes, at + 28);
    // The length check comes first to keep a truncated or chance match from reading beyond the
    // buffer. Field 42 of the central header holds the local header's offset.
    if (at + 46 + name_length <= bytes.size() && bytes.compare(at + 46, name_length, name) == 0 &&
        name_length == name.size())
      return {at, read_u32(bytes, at + 42)};
  }
  throw std::runtime_error("no entry named " + name);
}

void append_le(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The offset of the archive's (last) plain end record.
std::size_t find_end_record(const std::string& bytes) {
  const std::size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
  // 22 bytes is the fixed part of an end record, up to and including the comment length; callers
  // may read all those fields once this passes.
  if (at == std::string::npos || bytes.size() - at < 22)
    throw std::runtime_error("no end record");
  return at;
}

}  // namespace

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data) {
  return add({name, data, false, false, kMadeOnUnix, std::nullopt});
}

ZipBuilder& ZipBuilder::stored_file(const std::string& name, const std::string& data) {
  return add({name, data, false, true, kMadeOnUnix, std::nullopt});
}

ZipBuilder& ZipBuilder::directory(const std::string& name) {
  // Only a name ending in '/' takes the zip_dir_add path in write; otherwise the entry is added as
  // an empty file with folder attributes.
  return add({name, "", true, true, kMadeOnUnix, std::nullopt});
}

ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
  // A ZIP link keeps its target as the entry's data. Mode 0120777 marks a link and becomes
  // 0xA1FF0000 once shifted.
  return add({name, target, false, true, kMadeOnUnix, unix_attributes(0120777)});
}

ZipBuilder& ZipBuilder::add(ZipEntrySpec spec) {
  entries_.push_back(std::move(spec));
  return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
  std::error_code ignored;
  // ZIP_EXCL below makes zip_open fail on an existing file, so an old archive has to go first. A
  // missing one is no error.
  std::filesystem::remove(path, ignored);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr)
    throw std::runtime_error("zip_open failed");
  for (const ZipEntrySpec& spec : entries_) {
    zip_int64_t index;
    if (spec.directory && !spec.name.empty() && spec.name.back() == '/') {
      index = zip_dir_add(archive, spec.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip reads the buffer when the archive is closed; the entry outlives that.
      zip_source_t* source = zip_source_buffer(archive, spec.data.data(), spec.data.size(), 0);
      index =
          source == nullptr ? -1 : zip_file_add(archive, spec.name.c_str(), source, ZIP_FL_ENC_RAW);
      // zip_file_add takes ownership of the source only on success; after a failure it is still
      // ours to free.
      if (index < 0 && source != nullptr)
        zip_source_free(source);
    }
    if (index < 0)
      throw std::runtime_error("cannot add " + spec.name + ": " +
                               zip_error_strerror(zip_get_error(archive)));
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             spec.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // Explicit attributes win even on a directory spec, which lets a test contradict the entry's
    // kind. The default for a file is 0100644 shifted, 0x81A40000.
    std::uint32_t attributes = spec.external_attributes.value_or(
        spec.directory ? unix_attributes(040755) : unix_attributes(0100644));
    if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, spec.made_by,
                                         attributes) != 0)
      throw std::runtime_error("cannot set attributes of " + spec.name);
  }
  if (zip_close(archive) != 0) {
    // The message belongs to the archive, so it is copied before zip_discard frees it. A failed
    // zip_close leaves the archive open, hence the discard.
    std::string text = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    throw std::runtime_error("zip_close failed: " + text);
  }
}

void patch_declared_size(const std::filesystem::path& zip, const std::string& name,
                         std::uint32_t size) {
  std::string bytes = load(zip);
  HeaderOffsets at = find_headers(bytes, name);
  // Uncompressed size: byte 24 of the central header, byte 22 of the local one. The compressed
  // size, CRC and data stay as they were, so only the claim changes.
  write_u32(bytes, at.central + 24, size);
  write_u32(bytes, at.local + 22, size);
  store(zip, bytes);
}

void patch_method(const std::filesystem::path& zip, const std::string& name, std::uint16_t method) {
  std::string bytes = load(zip);
  HeaderOffsets at = find_headers(bytes, name);
  // The data is not recompressed, so it no longer matches a method that differs from the one it
  // was written with.
  write_u16(bytes, at.central + 10, method);
  write_u16(bytes, at.local + 8, method);
  store(zip, bytes);
}

void patch_encrypted_flag(const std::filesystem::path& zip, const std::string& name) {
  std::string bytes = load(zip);
  HeaderOffsets at = find_headers(bytes, name);
  // Bit 0 of the flags means encrypted. The OR keeps the other flags, and the data itself stays
  // plain.
  write_u16(bytes, at.central + 8, read_u16(bytes, at.central + 8) | 1);
  write_u16(bytes, at.local + 6, read_u16(bytes, at.local + 6) | 1);
  store(zip, bytes);
}

void patch_name(const std::filesystem::path& zip, const std::string& name,
                const std::string& new_name) {
  // Names lie inline between header fields and data; another length would shift everything after
  // them and break the stored offsets.
  if (new_name.size() != name.size())
    throw std::runtime_error("patch_name keeps the length");
  std::string bytes = load(zip);
  HeaderOffsets at = find_headers(bytes, name);
  bytes.replace(at.central + 46, name.size(), new_name);
  bytes.replace(at.local + 30, name.size(), new_name);
  store(zip, bytes);
}

void corrupt_entry_data(const std::filesystem::path& zip, const std::string& name,
                        std::uint64_t offset) {
  std::string bytes = load(zip);
  HeaderOffsets at = find_headers(bytes, name);
  // Data follows the 30 fixed bytes, the name and the extra field. The lengths come from the local
  // header because its extra field may differ from the central one. With a local header at 0, a
  // five-letter name and no extra field, data starts at 35.
  std::size_t data =
      at.local + 30 + read_u16(bytes, at.local + 26) + read_u16(bytes, at.local + 28);
  // XOR with a nonzero value always changes the byte, and a second call restores it. `offset` must
  // lie within the entry's data: at() only notices the end of the file.
  bytes.at(data + offset) = static_cast<char>(bytes.at(data + offset) ^ 0x5a);
  store(zip, bytes);
}

void patch_entry_count(const std::filesystem::path& zip, std::uint16_t count) {
  std::string bytes = load(zip);
  const std::size_t end = find_end_record(bytes);
  // Bytes 8 and 10 are the entries on this disk and in total, which agree in a single-disk
  // archive.
  write_u16(bytes, end + 8, count);
  write_u16(bytes, end + 10, count);
  store(zip, bytes);
}

void add_end_records(const std::filesystem::path& zip, std::size_t count,
                     std::optional<ExtraEndRecord> record) {
  std::string bytes = load(zip);
  const std::size_t end = find_end_record(bytes);
  // Copies only the fixed part, so the archive's own comment is not repeated.
  std::string extra = bytes.substr(end, 22);
  write_u16(extra, 20, 0);  // no comment: the next record follows
  if (record) {
    write_u16(extra, 8, record->entries);
    write_u16(extra, 10, record->entries);
    write_u32(extra, 12, record->directory_size);
    write_u32(extra, 16, record->directory_offset);
  }
  std::string records;
  records.reserve(extra.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    records += extra;
  // Inserted after the central directory, so directory offsets remain right. Three records move
  // the original end record by 66 bytes, and it stays the last one.
  bytes.insert(end, records);
  store(zip, bytes);
}

void rewrite_end_as_zip64(const std::filesystem::path& zip, std::optional<std::uint64_t> entries) {
  std::string bytes = load(zip);
  const std::size_t end = find_end_record(bytes);
  // These three fields must be read before the resize below cuts off the plain end record along
  // with its comment.
  const std::uint64_t count = entries.value_or(read_u16(bytes, end + 10));
  const std::uint64_t directory_size = read_u32(bytes, end + 12);
  const std::uint64_t directory_offset = read_u32(bytes, end + 16);
  bytes.resize(end);
  // The ZIP64 record starts where the old end record did; the locator needs this offset.
  const std::uint64_t zip64_record = bytes.size();
  bytes += std::string("PK\x06\x06", 4);
  // The count leaves out the signature and this field itself: 2+2+4+4+8+8+8+8 = 44 of the record's
  // 56 bytes.
  append_le(bytes, 44, 8);  // size of the rest of the record
  append_le(bytes, 45, 2);  // made by
  append_le(bytes, 45, 2);  // needed to extract
  append_le(bytes, 0, 4);   // this disk
  append_le(bytes, 0, 4);   // disk of the directory
  append_le(bytes, count, 8);
  append_le(bytes, count, 8);
  append_le(bytes, directory_size, 8);
  append_le(bytes, directory_offset, 8);
  bytes += std::string("PK\x06\x07", 4);
  append_le(bytes, 0, 4);  // disk of the ZIP64 record
  append_le(bytes, zip64_record, 8);
  append_le(bytes, 1, 4);  // number of disks
  bytes += std::string("PK\x05\x06", 4);
  append_le(bytes, 0, 2);
  append_le(bytes, 0, 2);
  // All-ones values send a reader to the ZIP64 record for the counts, and likewise for the
  // directory's size and offset below.
  append_le(bytes, 0xffff, 2);
  append_le(bytes, 0xffff, 2);
  append_le(bytes, 0xffffffff, 4);
  append_le(bytes, 0xffffffff, 4);
  append_le(bytes, 0, 2);  // comment length
  store(zip, bytes);
}

}  // namespace vantmoor::test_support
