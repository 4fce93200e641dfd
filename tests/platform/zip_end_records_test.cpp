#include "platform/zip_end_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantmoor::platform {
namespace {

void append_le(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string plain_record(std::uint64_t on_disk, std::uint64_t total, std::uint64_t size,
                         std::uint64_t offset, std::uint64_t comment_length = 0) {
  std::string record("PK\x05\x06", 4);
  append_le(record, 0, 4);
  append_le(record, on_disk, 2);
  append_le(record, total, 2);
  append_le(record, size, 4);
  append_le(record, offset, 4);
  append_le(record, comment_length, 2);
  return record;
}

std::string zip64_record(std::uint64_t entries) {
  std::string record("PK\x06\x06", 4);
  append_le(record, 44, 8);
  append_le(record, 45, 4);
  append_le(record, 0, 8);
  append_le(record, entries, 8);
  append_le(record, entries, 8);
  append_le(record, 0, 8);  // size of the directory
  append_le(record, 0, 8);  // its offset
  return record;
}

std::string zip64_locator(std::uint64_t record_offset) {
  std::string locator("PK\x06\x07", 4);
  append_le(locator, 0, 4);
  append_le(locator, record_offset, 8);
  append_le(locator, 1, 4);
  return locator;
}

// The count for a whole archive held in memory.
std::optional<std::uint64_t> count_of(const std::string& archive) {
  return largest_declared_entry_count(
      archive, 0, [&archive](std::uint64_t offset, std::size_t length) {
        if (offset > archive.size() || archive.size() - offset < length)
          return std::optional<std::string>();
        return std::optional<std::string>(archive.substr(offset, length));
      });
}

TEST(ZipEndRecords, DeclaredCounts) {
  const std::string directory(460, 'd');  // where a directory of 10 entries would be
  const std::string fake_in_comment = plain_record(60000, 60000, 0, 0);
  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"no record", directory, std::nullopt},
      {"record cut short", directory + plain_record(10, 10, 460, 0).substr(0, 21), std::nullopt},
      {"plain record", directory + plain_record(10, 10, 460, 0), 10},
      {"empty archive", plain_record(0, 0, 0, 0), 0},
      {"counts that differ", directory + plain_record(9, 10, 460, 0), std::nullopt},
      {"directory running past the record", directory + plain_record(10, 10, 461, 0), std::nullopt},
      {"a larger count in the comment",
       directory + plain_record(10, 10, 460, 0, fake_in_comment.size()) + fake_in_comment, 60000},
      {"ZIP64 record through its locator",
       directory + zip64_record(1'000'000'000'000) + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       1'000'000'000'000},
      {"ZIP64 count below the plain record's",
       directory + zip64_record(3) + zip64_locator(460) + plain_record(0xffff, 0xffff, 0, 0), 3},
      {"locator pointing past the end",
       directory + zip64_locator(1u << 20) + plain_record(10, 10, 460, 0), std::nullopt},
      {"locator pointing at no ZIP64 record",
       directory + zip64_locator(0) + plain_record(10, 10, 460, 0), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_of(c.archive), c.count) << c.name;
}

TEST(ZipEndRecords, DeclaredDirectorySizes) {
  const std::string directory(460, 'd');
  std::string zip64_past_its_record = zip64_record(3);
  zip64_past_its_record.replace(40, 8, std::string("\xcd\x01\0\0\0\0\0\0", 8));  // 461 bytes
  std::string zip64_sized = zip64_record(3);
  zip64_sized.replace(40, 8, std::string("\xcc\x01\0\0\0\0\0\0", 8));  // 460 bytes
  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"plain record", directory + plain_record(3, 3, 460, 0), 460},
      {"the larger of two records",
       directory + plain_record(3, 3, 100, 0, 22) + plain_record(3, 3, 460, 0), 460},
      {"ZIP64 record",
       directory + zip64_sized + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       460},
      {"ZIP64 directory running past its record",
       directory + zip64_past_its_record + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       ~std::uint64_t{0}},
      {"no record that counts", directory + plain_record(3, 3, 461, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    auto declared =
        largest_declared_directory(c.archive, 0, [&c](std::uint64_t offset, std::size_t length) {
          if (offset > c.archive.size() || c.archive.size() - offset < length)
            return std::optional<std::string>();
          return std::optional<std::string>(c.archive.substr(offset, length));
        });
    EXPECT_EQ(declared ? std::optional<std::uint64_t>(declared->size) : std::nullopt, c.size)
        << c.name;
  }
}

TEST(ZipEndRecords, LargestDirectorySizeAllowsFullExtraFieldsAndComments) {
  EXPECT_EQ(largest_directory_size(0, 241), 0u);
  EXPECT_EQ(largest_directory_size(160, 241), 160u * (46 + 241 + 65535 + 65535));
  EXPECT_EQ(largest_directory_size(~std::uint64_t{0} / 1000, 241), ~std::uint64_t{0});
}

TEST(ZipEndRecords, PositionsCountFromTheTailsOffsetInTheArchive) {
  // The directory of 10 entries ends 300 bytes in; the record follows it.
  const std::string tail = plain_record(10, 10, 200, 100);
  auto nothing_else = [](std::uint64_t, std::size_t) { return std::optional<std::string>(); };
  EXPECT_EQ(largest_declared_entry_count(tail, 300, nothing_else), 10u);
  EXPECT_EQ(largest_declared_entry_count(tail, 299, nothing_else), std::nullopt);
}

}  // namespace
}  // namespace vantmoor::platform
