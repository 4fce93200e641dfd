#include "support/understated_zip.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantmoor::test_support {
namespace {

void append_le(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kFlushAt = 1 << 20;

// One central header of an empty stored file named `name`, its local header at 0.
void append_central_header(std::string& out, const char* name) {
  out += std::string("PK\x01\x02", 4);
  append_le(out, 0x031e, 2);  // made by: Unix, version 3.0
  append_le(out, 20, 2);      // needed to extract
  append_le(out, 0, 2);       // flags
  append_le(out, 0, 2);       // stored
  append_le(out, 0, 4);       // time and date
  append_le(out, 0, 4);       // CRC-32 of nothing
  append_le(out, 0, 4);       // compressed size
  append_le(out, 0, 4);       // uncompressed size
  append_le(out, kNameLength, 2);
  append_le(out, 0, 2);  // extra field
  append_le(out, 0, 2);  // comment
  append_le(out, 0, 2);  // disk
  append_le(out, 0, 2);  // internal attributes
  append_le(out, 0100644u << 16, 4);
  append_le(out, 0, 4);  // local header offset
  out.append(name, kNameLength);
}

}  // namespace

std::uint64_t write_understated_archive(const std::filesystem::path& path, std::uint64_t entries,
                                        std::uint16_t declared,
                                        std::optional<std::uint32_t> stated_size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    throw std::runtime_error("cannot create " + path.string());
  std::string buffer;
  buffer.reserve(kFlushAt + 64);
  std::uint64_t directory_size = 0;
  char name[kNameLength + 1];
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "e%07llu", static_cast<unsigned long long>(i % 10000000));
    append_central_header(buffer, name);
    if (buffer.size() >= kFlushAt) {
      directory_size += buffer.size();
      file.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  directory_size += buffer.size();
  std::string end("PK\x05\x06", 4);
  append_le(end, 0, 4);  // disk numbers
  append_le(end, declared, 2);
  append_le(end, declared, 2);
  append_le(end, stated_size.value_or(directory_size), 4);
  append_le(end, 0, 4);  // the directory starts the file
  append_le(end, 0, 2);  // comment
  buffer += end;
  file.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (!file.flush())
    throw std::runtime_error("cannot write " + path.string());
  return directory_size;
}

}  // namespace vantmoor::test_support
