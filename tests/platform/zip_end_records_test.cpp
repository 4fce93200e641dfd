#include "platform/zip_end_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

std::string zip64_record(std::uint64_t entries, std::uint64_t size = 0, std::uint64_t offset = 0) {
  std::string record("PK\x06\x06", 4);
  append_le(record, 44, 8);
  append_le(record, 45, 4);
  append_le(record, 0, 8);
  append_le(record, entries, 8);
  append_le(record, entries, 8);
  append_le(record, size, 8);  // of the directory
  append_le(record, offset, 8);
  return record;
}

std::string zip64_locator(std::uint64_t record_offset) {
  std::string locator("PK\x06\x07", 4);
  append_le(locator, 0, 4);
  append_le(locator, record_offset, 8);
  append_le(locator, 1, 4);
  return locator;
}

// Reads an archive held in memory, adding up what was asked for.
class MemoryArchive {
 public:
  explicit MemoryArchive(std::string bytes) : bytes_(std::move(bytes)) {}

  ZipReadInto reader() {
    return [this](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
      ++reads_;
      asked_ += into.size();
      largest_read_ = std::max(largest_read_, into.size());
      if (offset >= fail_from_)
        return std::nullopt;
      if (offset >= bytes_.size())
        return std::size_t{0};
      const std::size_t n = std::min<std::size_t>(into.size(), bytes_.size() - offset);
      std::copy_n(bytes_.data() + offset, n, into.data());
      return n;
    };
  }
  const std::string& bytes() const { return bytes_; }
  void fail_reads_from(std::uint64_t offset) { fail_from_ = offset; }
  std::uint64_t reads() const { return reads_; }
  std::uint64_t asked() const { return asked_; }
  std::size_t largest_read() const { return largest_read_; }

 private:
  std::string bytes_;
  std::uint64_t fail_from_ = ~std::uint64_t{0};
  std::uint64_t reads_ = 0;
  std::uint64_t asked_ = 0;
  std::size_t largest_read_ = 0;
};

// The largest count the end records of a whole archive held in memory declare.
std::optional<std::uint64_t> count_of(const std::string& archive) {
  MemoryArchive memory(archive);
  auto directories = declared_directories(archive, 0, memory.reader());
  if (!directories || directories->empty())
    return std::nullopt;
  std::uint64_t most = 0;
  for (const DeclaredDirectory& directory : *directories)
    most = std::max(most, directory.entries);
  return most;
}

// One central header: 46 bytes and the three variable parts it states.
std::string central_header(std::size_t name, std::size_t extra = 0, std::size_t comment = 0) {
  std::string header("PK\x01\x02", 4);
  header.append(24, '\0');
  append_le(header, name, 2);
  append_le(header, extra, 2);
  append_le(header, comment, 2);
  header.append(12, '\0');
  header.append(name, 'n');
  header.append(extra, 'x');
  header.append(comment, 'c');
  return header;
}

std::string headers(std::size_t count, std::size_t name = 8) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i)
    bytes += central_header(name);
  return bytes;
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

TEST(ZipEndRecords, DeclaredSpans) {
  const std::string directory(460, 'd');
  std::string zip64_past_its_record = zip64_record(3);
  zip64_past_its_record.replace(40, 8, std::string("\xcd\x01\0\0\0\0\0\0", 8));  // 461 bytes
  std::string zip64_sized = zip64_record(3);
  zip64_sized.replace(40, 8, std::string("\xcc\x01\0\0\0\0\0\0", 8));  // 460 bytes
  struct Case {
    const char* name;
    std::string archive;
    std::vector<DeclaredDirectory> declared;
  };
  std::string zip64_apart = zip64_sized;
  zip64_apart.replace(4, 8, std::string("\x2d\0\0\0\0\0\0\0", 8));  // 45 bytes follow, not 44
  // Each: entries, offset, size, runs past its record, where the record
  // begins, whether the directory ends where the record's chain begins.
  const Case cases[] = {
      {"plain record", directory + plain_record(3, 3, 400, 60), {{3, 60, 400, false, 460, true}}},
      {"two records, in their order",
       directory + plain_record(3, 3, 100, 0, 22) + plain_record(4, 4, 460, 0),
       {{3, 0, 100, false, 460, false}, {4, 0, 460, false, 482, false}}},
      {"ZIP64 record",
       directory + zip64_sized + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       {{3, 0, 460, false, 536, true}}},
      {"ZIP64 record not ending at its locator",
       directory + zip64_apart + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       {{3, 0, 460, false, 536, false}}},
      {"ZIP64 directory running past its record",
       directory + zip64_past_its_record + zip64_locator(460) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       {{3, 0, 461, true, 536, false}}},
      {"no record that counts", directory + plain_record(3, 3, 461, 0), {}},
  };
  for (const Case& c : cases) {
    MemoryArchive memory(c.archive);
    EXPECT_EQ(declared_directories(c.archive, 0, memory.reader()), c.declared) << c.name;
  }

  // A ZIP64 record that cannot be read because the read fails is no answer.
  MemoryArchive failing(directory + zip64_sized + zip64_locator(460) +
                        plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff));
  failing.fail_reads_from(0);
  EXPECT_EQ(declared_directories(failing.bytes(), 0, failing.reader()), std::nullopt);
}

TEST(ZipEndRecords, PositionsCountFromTheTailsOffsetInTheArchive) {
  // The directory of 10 entries ends 300 bytes in; the record follows it.
  const std::string tail = plain_record(10, 10, 200, 100);
  MemoryArchive nothing_else("");
  auto count = [&](std::uint64_t tail_offset) {
    auto found = declared_directories(tail, tail_offset, nothing_else.reader());
    return found && !found->empty() ? std::optional(found->front().entries) : std::nullopt;
  };
  EXPECT_EQ(count(300), 10u);
  EXPECT_EQ(count(299), std::nullopt);
}

TEST(ZipEndRecords, CentralHeadersAreCountedOverTheDeclaredSpan) {
  const std::string ten = headers(10);  // 54 bytes each
  const std::string long_parts = central_header(3, 700, 20) + central_header(0, 0, 65535);
  struct Case {
    const char* name;
    std::string archive;
    DeclaredDirectory directory;
    std::uint64_t limit;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"every header of the span", ten, {1, 0, 540, false}, 100, 10},
      {"the span from its offset", "junk" + ten, {1, 4, 540, false}, 100, 10},
      {"a shorter span", ten, {1, 0, 108, false}, 100, 2},
      {"an empty span", ten, {1, 0, 0, false}, 100, 0},
      {"names, extra fields and comments skipped by their lengths",
       long_parts + ten,
       {2, 0, long_parts.size(), false},
       100,
       2},
      {"stops at the limit plus one", ten, {1, 0, 540, false}, 3, 4},
      {"a limit of none", ten, {1, 0, 540, false}, 0, 1},
      {"a header without its signature ends the count",
       headers(4) + "XX" + ten.substr(2),
       {1, 0, 756, false},
       100,
       4},
      {"the archive ending inside a header",
       headers(3) + ten.substr(0, 45),
       {1, 0, 540, false},
       100,
       3},
      // The third header runs 10 bytes past the span: a library subtracting
      // sizes from what is left reads on, and so does the count.
      {"a header running past the span's end", ten, {1, 0, 152, false}, 100, 10},
      {"a span ending inside a header's fixed part", ten, {1, 0, 60, false}, 100, 10},
  };
  for (const Case& c : cases) {
    MemoryArchive memory(c.archive);
    EXPECT_EQ(count_central_headers(c.directory, c.limit, memory.reader()), c.count) << c.name;
  }

  MemoryArchive failing(ten);
  failing.fail_reads_from(0);
  EXPECT_EQ(count_central_headers({1, 0, 540, false}, 100, failing.reader()), std::nullopt);
}

TEST(ZipEndRecords, TheCountReadsAFixedBufferAndStopsAfterTheLimit) {
  // 100,000 headers (5.4 MB) under a limit of 140: the count stops at 141
  // headers after one read, never near the directory's size.
  const std::string many = headers(100'000);
  MemoryArchive memory(many);
  EXPECT_EQ(count_central_headers({3, 0, many.size(), false}, 140, memory.reader()), 141u);
  EXPECT_EQ(memory.reads(), 1u);
  EXPECT_LE(memory.largest_read(), ZIP_HEADER_COUNT_BUFFER_SIZE);

  // Headers as long as they can be: one read each, none past the buffer's size.
  std::string longest;
  for (int i = 0; i < 20; ++i)
    longest += central_header(65535, 65535, 65535);
  MemoryArchive long_memory(longest);
  EXPECT_EQ(count_central_headers({3, 0, longest.size(), false}, 5, long_memory.reader()), 6u);
  EXPECT_EQ(long_memory.reads(), 6u);
  EXPECT_LE(long_memory.largest_read(), ZIP_HEADER_COUNT_BUFFER_SIZE);
}

constexpr EndRecordsCheck within(std::uint64_t most) {
  return {false, most};
}
constexpr EndRecordsCheck kSeveral{true, 0};

TEST(ZipEndRecords, CheckTakesTheWorstDirectory) {
  const std::uint64_t limit = 140;
  const std::string ten = headers(10);
  const std::string three_hundred = headers(300);
  struct Case {
    const char* name;
    std::string archive;
    std::optional<EndRecordsCheck> check;
  };
  std::string zip64_past_its_record = zip64_record(3);
  zip64_past_its_record.replace(40, 8, std::string("\x1d\x02\0\0\0\0\0\0", 8));  // 541 bytes
  const Case cases[] = {
      {"no record", ten, within(0)},
      {"a directory as declared", ten + plain_record(10, 10, 540, 0), within(10)},
      {"a count stated above the headers", ten + plain_record(12, 12, 540, 0), within(12)},
      {"a count stated below the headers", ten + plain_record(3, 3, 540, 0), within(10)},
      {"a count stated past the limit", ten + plain_record(141, 141, 540, 0), within(141)},
      {"an under-stated directory past the limit",
       three_hundred + plain_record(3, 3, three_hundred.size(), 0), within(141)},
      {"a ZIP64 directory running past its record",
       ten + zip64_past_its_record + zip64_locator(540) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff),
       within(141)},
      {"a count stated modulo 65,536, alone", ten + plain_record(0, 0, 540, 0), within(10)},
  };
  for (const Case& c : cases) {
    MemoryArchive memory(c.archive);
    EXPECT_EQ(check_end_records(c.archive, 0, limit, memory.reader()), c.check) << c.name;
  }

  MemoryArchive failing(ten + plain_record(10, 10, 540, 0));
  failing.fail_reads_from(0);
  EXPECT_EQ(check_end_records(failing.bytes(), 0, limit, failing.reader()), std::nullopt);
}

TEST(ZipEndRecords, SeveralRecordsAreRefusedUnlessOnlyOneNamesADirectoryToRead) {
  // A ZIP library reads the whole directory of every record to choose one.
  // A ZIP stored near the end adds a record whose directory, where that
  // record places it, begins with something else (a local header here), and
  // whose entries lie inside the span.
  const std::uint64_t limit = 140;
  const std::string ten = headers(10);  // 540 bytes
  const std::string local_header("PK\x03\x04", 4);
  const std::string stored_archive_record = plain_record(5, 5, 300, 540, 22);
  const std::string before = ten + local_header + std::string(400, 'z');  // 944 bytes
  std::string records_of_one_directory;
  for (int i = 0; i < 50; ++i)
    records_of_one_directory += plain_record(10, 10, 540, 0, 22);
  std::string records_stating_much;
  for (int i = 0; i < 12; ++i)
    records_stating_much += plain_record(140, 140, 300, 540, 22);
  struct Case {
    const char* name;
    std::string archive;
    std::optional<EndRecordsCheck> check;
  };
  const Case cases[] = {
      {"a stored archive's record before the archive's own",
       before + stored_archive_record + plain_record(10, 10, 540, 0), within(10)},
      {"the same after the archive's own, in its comment",
       before + plain_record(10, 10, 540, 0, 22) + stored_archive_record, within(10)},
      {"records of empty directories",
       before + plain_record(0, 0, 0, 0, 22) + plain_record(0, 0, 0, 900, 22) +
           plain_record(10, 10, 540, 0),
       within(10)},
      {"two records naming one directory",
       before + plain_record(10, 10, 540, 0, 22) + plain_record(10, 10, 540, 0), kSeveral},
      {"fifty-one records naming one directory",
       before + records_of_one_directory + plain_record(10, 10, 540, 0), kSeveral},
      {"a second record over a larger span",
       headers(300) + plain_record(3, 3, 540, 0, 22) + plain_record(3, 3, 16200, 0), kSeveral},
      {"a record naming a later header of the directory",
       before + plain_record(9, 9, 486, 54, 22) + plain_record(10, 10, 540, 0), kSeveral},
      // Each record alone is allowed; together they state 12 x 140 entries,
      // more than the limit and all a span's stored archives could hold.
      {"records stating more entries than a span holds",
       before + records_stating_much + plain_record(10, 10, 540, 0), kSeveral},
      {"a second record stating 0 entries over a header's size",
       before + plain_record(0, 0, 300, 540, 22) + plain_record(10, 10, 540, 0), kSeveral},
      // A count past the limit is answered first, before any read.
      {"several records, one stating a count past the limit",
       before + plain_record(10, 10, 540, 0, 22) + plain_record(141, 141, 540, 0), within(141)},
  };
  for (const Case& c : cases) {
    MemoryArchive memory(c.archive);
    EXPECT_EQ(check_end_records(c.archive, 0, limit, memory.reader()), c.check) << c.name;
  }
}

TEST(ZipEndRecords, ManyRecordsOfOneDirectoryCostNoDirectoryRead) {
  // 2,980 records of one 140-entry directory: refused from the counts the
  // records state, before anything past the tail is read.
  const std::uint64_t limit = 140;
  std::string archive = headers(140);
  const std::uint64_t size = archive.size();
  for (int i = 0; i < 2979; ++i)
    archive += plain_record(140, 140, size, 0, 22);
  archive += plain_record(140, 140, size, 0);
  MemoryArchive memory(archive);
  EXPECT_EQ(check_end_records(archive, 0, limit, memory.reader()), kSeveral);
  EXPECT_EQ(memory.reads(), 0u);

  // Records stating few entries get as far as a look at each directory's
  // first bytes: one read, however many name it.
  std::string stating_one = headers(140);
  for (int i = 0; i < 1000; ++i)
    stating_one += plain_record(1, 1, size, 0, 22);
  MemoryArchive small(stating_one);
  EXPECT_EQ(check_end_records(stating_one, 0, limit, small.reader()), kSeveral);
  EXPECT_EQ(small.reads(), 1u);
}

// A package as a packer writes it: its members, then its directory of
// `entries` headers (54 bytes each) and its own record right after it,
// stating `stated` entries (the directory's count when none), then `comment`.
std::string packed(const std::string& members, std::size_t entries = 10,
                   std::optional<std::uint64_t> stated = std::nullopt,
                   const std::string& comment = "") {
  const std::string directory = headers(entries);
  const std::uint64_t count = stated.value_or(entries);
  return members + directory +
         plain_record(count, count, directory.size(), members.size(), comment.size()) + comment;
}

// Members of a package around `inside`, the last bytes of a stored ZIP: a
// 100-byte local header and 1,000 bytes of data before it, another member
// after it (150 bytes). `inside` begins 1,100 bytes in.
std::string members_with(const std::string& inside) {
  const std::string local = std::string("PK\x03\x04", 4) + std::string(96, 'z');
  return local + std::string(1000, 'z') + inside + local + std::string(50, 'z');
}
constexpr std::uint64_t kInsideAt = 1100;

// The end record of a ZIP stored in a package: its directory [300, 900)
// counted from its own start, 'z' bytes where the package holds them.
std::string stored_zip_record(std::uint64_t entries) {
  return plain_record(entries, entries, 600, 300);
}

TEST(ZipEndRecords, StoredZipsRecordsAreHeldOnlyToWhatTheyCost) {
  // The package's own record follows its directory; records lying before
  // that directory are stored ZIPs' records, whose offsets count from their
  // own start. They are not the package's: neither its allowance nor its one
  // record applies to them, only what they may cost a library.
  const std::uint64_t limit = 140;
  // Stored ZIP records naming central headers by chance: three headers of
  // another stored ZIP's directory 6 bytes into the data, or 2,100 (under a
  // record stating 100).
  const std::string three = headers(3);
  const auto naming_headers = [](const std::string& directory, const std::string& records) {
    return members_with(std::string(6, 'z') + directory + std::string(50, 'z') + records);
  };
  const std::uint64_t named_at = kInsideAt + 6;
  const std::string many = headers(2100);
  const std::string two_naming_many =
      plain_record(100, 100, many.size(), named_at) + plain_record(100, 100, many.size(), named_at);
  const std::string stored_500 = members_with(stored_zip_record(500));
  // The same stored ZIP's record under a ZIP64 end.
  std::string zip64_stored = zip64_record(500, 600, 300);
  zip64_stored += zip64_locator(kInsideAt) + plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff);
  const std::string zip64_end_members = members_with(stored_zip_record(500));
  const std::string zip64_end_directory = headers(10);
  const std::uint64_t directory_end = zip64_end_members.size() + zip64_end_directory.size();
  // A package's own ZIP64 end: the ZIP64 record right after the directory
  // and right before its locator, or 1 byte longer than its size states.
  const auto zip64_end = [&](bool apart) {
    std::string record = zip64_record(10, zip64_end_directory.size(), zip64_end_members.size());
    if (apart)
      record.replace(4, 8, std::string("\x2d\0\0\0\0\0\0\0", 8));
    return zip64_end_members + zip64_end_directory + record + zip64_locator(directory_end) +
           plain_record(0xffff, 0xffff, 0xffffffff, 0xffffffff);
  };
  // The directory's last header holding, in its comment, a record naming a header.
  std::string header_with_record = central_header(8, 0, 22);
  header_with_record.replace(header_with_record.size() - 22, 22, plain_record(1, 1, 54, named_at));
  const std::string holding_a_record = naming_headers(three, "");
  const std::string directory_holding_a_record = headers(9) + header_with_record;
  struct Case {
    const char* name;
    std::string archive;
    std::optional<EndRecordsCheck> check;
  };
  const Case cases[] = {
      {"a stored ZIP's record stating more entries than the limit", packed(stored_500), within(10)},
      {"one stating 65,535", packed(members_with(stored_zip_record(65535))), within(10)},
      {"two stating 5,000 each",
       packed(members_with(stored_zip_record(5000) + stored_zip_record(5000))), within(10)},
      {"one stating 500 in its ZIP64 end", packed(members_with(zip64_stored)), within(10)},
      {"one stating 500 before the package's end in its ZIP64 form", zip64_end(false), within(10)},
      {"one naming another stored ZIP's central header",
       packed(naming_headers(three, plain_record(1, 1, 54, named_at))), within(10)},
      // The first header runs past the span the record states: a library
      // reads on through the three, making room for 65,536 more entries.
      {"one naming a header that runs past the span it states",
       packed(naming_headers(three, plain_record(1, 1, 46, named_at))), within(10)},
      {"an under-stated package directory past the limit", packed(stored_500, 300, 3), within(141)},
      {"stored ZIPs' records naming more headers than they may cost",
       packed(naming_headers(many, two_naming_many)), kSeveral},
      // 2 x 65,536 for counts stated as 0, and 11 x 140.
      {"stored ZIPs' records stating more entries than they may",
       packed(members_with(stored_zip_record(0) + stored_zip_record(0) +
                           [] {
                             std::string records;
                             for (int i = 0; i < 11; ++i)
                               records += stored_zip_record(140);
                             return records;
                           }())),
       kSeveral},
      // A refusal with a record stating past the limit: too many entries.
      {"the same, some stating past the limit",
       packed(members_with(stored_zip_record(65535) + stored_zip_record(65535) +
                           stored_zip_record(1600))),
       within(141)},
      {"a record in the package's comment naming a header",
       packed(holding_a_record, 10, std::nullopt, plain_record(1, 1, 54, named_at)), kSeveral},
      {"a record inside the package's directory naming a header",
       holding_a_record + directory_holding_a_record +
           plain_record(10, 10, directory_holding_a_record.size(), holding_a_record.size()),
       kSeveral},
      // Without a directory ending where its record stands no record is a
      // stored ZIP's: each is the package's.
      {"a gap between the package's directory and its record",
       stored_500 + headers(10) + "gap" + plain_record(10, 10, 540, stored_500.size()),
       within(141)},
      {"the package's ZIP64 record apart from its locator", zip64_end(true), within(141)},
  };
  for (const Case& c : cases) {
    MemoryArchive memory(c.archive);
    EXPECT_EQ(check_end_records(c.archive, 0, limit, memory.reader()), c.check) << c.name;
  }
}

// An archive of parts, each a run of bytes repeated a number of times, read
// without being held whole: a directory of hundreds of MiB costs nothing
// until read.
class RepeatedArchive {
 public:
  struct Part {
    std::string bytes;
    std::uint64_t copies = 1;
  };
  explicit RepeatedArchive(std::vector<Part> parts) : parts_(std::move(parts)) {}

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const Part& part : parts_)
      total += part.bytes.size() * part.copies;
    return total;
  }
  ZipReadInto reader() const {
    return [this](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
      std::size_t filled = 0;
      std::uint64_t part_start = 0;
      for (const Part& part : parts_) {
        const std::uint64_t part_size = part.bytes.size() * part.copies;
        while (filled < into.size() && offset + filled < part_start + part_size) {
          const std::uint64_t at = (offset + filled - part_start) % part.bytes.size();
          const std::size_t n = std::min<std::size_t>(into.size() - filled, part.bytes.size() - at);
          std::copy_n(part.bytes.data() + at, n, into.data() + filled);
          filled += n;
        }
        part_start += part_size;
      }
      return filled;
    };
  }
  // check_end_records over the archive's tail, as a reader opening it does.
  std::optional<EndRecordsCheck> check(std::uint64_t limit) const {
    const std::uint64_t tail_offset = size() - std::min<std::uint64_t>(size(), ZIP_END_SEARCH_SPAN);
    std::string tail(size() - tail_offset, '\0');
    const ZipReadInto read = reader();
    if (read(tail_offset, tail) != tail.size())
      return std::nullopt;
    return check_end_records(tail, tail_offset, limit, read);
  }

 private:
  std::vector<Part> parts_;
};

// A local header of `name` bytes of name and `extra` of extra field.
std::string local_header(std::size_t name, std::size_t extra) {
  std::string header("PK\x03\x04", 4);
  header.append(22, '\0');
  append_le(header, name, 2);
  append_le(header, extra, 2);
  header.append(name, 'n');
  header.append(extra, 'x');
  return header;
}

// What a local header of `name` and `extra` bytes costs a library, as
// ZIP_STORED_RECORDS_BYTES counts it.
constexpr std::uint64_t local_cost(std::uint64_t name, std::uint64_t extra) {
  return 30 + name + ZIP_EXTRA_FIELD_EXPANSION * extra;
}

// A package as members_with and packed lay it out, beginning with the local
// header `local` (the one every header built by central_header names), whose
// first member holds `copies` of `header` (a stored ZIP's directory) 1,000
// bytes into its data, named by `records` of stored ZIPs in a later member;
// the package's own directory holds 10 of `own_header`. `records` gets where
// the headers begin in the package and their size.
RepeatedArchive package_naming(
    const std::string& header, std::uint64_t copies,
    const std::function<std::string(std::uint64_t at, std::uint64_t size)>& records,
    const std::string& local = local_header(8, 24),
    const std::string& own_header = central_header(8)) {
  const std::string before = local + std::string(1000, 'z');
  const std::string after = std::string(50, 'z') + records(before.size(), header.size() * copies) +
                            local_header(8, 24) + std::string(50, 'z');
  std::string directory;
  for (int i = 0; i < 10; ++i)
    directory += own_header;
  const std::uint64_t members = before.size() + header.size() * copies + after.size();
  return RepeatedArchive({{before},
                          {header, copies},
                          {after + directory + plain_record(10, 10, directory.size(), members)}});
}

TEST(ZipEndRecords, StoredZipsRecordsAreHeldToTheBytesAndHeadersTheyCost) {
  // A library reads and keeps each header's name, extra field (parsed into
  // one allocation per field) and comment, whatever their length, gives
  // every record naming a header a candidate directory of its own, and
  // checks each such directory against its entries' local headers, the first
  // one again with every later one. A release of many files: no record here
  // states more entries than it allows.
  const std::uint64_t limit = 5000;
  const std::uint64_t budget = ZIP_STORED_RECORDS_BYTES;
  const auto one_record = [](std::uint64_t entries) {
    return [entries](std::uint64_t at, std::uint64_t size) {
      return plain_record(entries, entries, size, at);
    };
  };
  // `count` records, each naming the first header (54 bytes) alone.
  const auto records_of_one_header = [](std::uint64_t count) {
    return [count](std::uint64_t at, std::uint64_t) {
      std::string records;
      for (std::uint64_t i = 0; i < count; ++i)
        records += plain_record(1, 1, 54, at);
      return records;
    };
  };
  // Once a record names a header, the library checks the local headers of
  // the package's own directory too: 10 headers.
  const std::uint64_t own = 10;
  // One record naming n headers counts 1 + 2n headers, and n once more
  // with the package's own record: 337 headers.
  const std::uint64_t most_headers = (ZIP_STORED_RECORDS_HEADERS - own - 1) / 3;
  // n records naming one header each count 1 + 2, and 1 more with the next
  // record or the package's own: 253 records.
  const std::uint64_t most_records = (ZIP_STORED_RECORDS_HEADERS - own) / 4;
  // The most headers of 64 KiB comments within the bytes: each header's own
  // bytes, its local header's twice.
  const std::uint64_t comment_headers =
      (budget - own * local_cost(8, 24)) / (46 + 65535 + 2 * local_cost(8, 24));
  // A header as the zip command writes one: a name of 30 bytes, 24 bytes of
  // timestamp and owner fields.
  const std::string ordinary = central_header(30, 24);
  struct Case {
    const char* name;
    RepeatedArchive archive;
    EndRecordsCheck check;
  };
  const Case cases[] = {
      // 268 MiB of headers: a library's open peaks near 270 MB and takes a second.
      {"4,096 headers with 64 KiB comments named by one record",
       package_naming(central_header(0, 0, 65535), 4096, one_record(4096)), kSeveral},
      // The library's open takes 94 ms, 32 microseconds a record.
      {"2,900 records naming one header each",
       package_naming(central_header(8), 1, records_of_one_header(2900)), kSeveral},
      {"64 headers with extra fields of 64 KiB",
       package_naming(central_header(0, 65532), 64, one_record(64)), kSeveral},
      {"headers with names, extra fields and comments of 64 KiB",
       package_naming(central_header(65535, 65535, 65535), 4096, one_record(4096)), kSeveral},
      // The library parses the local header's extra field for every record.
      {"300 records naming a header whose local header has a 64 KiB extra field",
       package_naming(central_header(8), 1, records_of_one_header(300), local_header(8, 65532)),
       kSeveral},
      // One field in the central header: the library compares each of the
      // 8,000 local ones with every field merged before it.
      {"one header whose local header's 8,000 extra fields merge into its own",
       package_naming(central_header(8, 4), 1, one_record(1), local_header(8, 32000)), kSeveral},
      // A package the library would open in a millisecond alone: its own
      // headers' local extra fields merged into theirs cost it a second.
      {"one header named, the package's own local headers of 4,000 extra fields each",
       package_naming(central_header(8), 1, one_record(1), local_header(8, 16000),
                      central_header(8, 4)),
       kSeveral},
      {"headers with 64 KiB comments to the byte budget",
       package_naming(central_header(0, 0, 65535), comment_headers, one_record(comment_headers)),
       within(10)},
      {"one header with a 64 KiB comment more",
       package_naming(central_header(0, 0, 65535), comment_headers + 1,
                      one_record(comment_headers + 1)),
       kSeveral},
      {"one record naming headers to the header budget",
       package_naming(central_header(8), most_headers, one_record(most_headers)), within(10)},
      {"one header more",
       package_naming(central_header(8), most_headers + 1, one_record(most_headers + 1)), kSeveral},
      {"records naming one header each to the header budget",
       package_naming(central_header(8), 1, records_of_one_header(most_records)), within(10)},
      {"one record more",
       package_naming(central_header(8), 1, records_of_one_header(most_records + 1)), kSeveral},
      {"a record naming 300 headers as packers write them",
       package_naming(ordinary, 300, one_record(300)), within(10)},
      {"ten records naming 20 such headers each",
       package_naming(ordinary, 20,
                      [](std::uint64_t at, std::uint64_t size) {
                        std::string records;
                        for (int i = 0; i < 10; ++i)
                          records += plain_record(20, 20, size, at);
                        return records;
                      }),
       within(10)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.archive.check(limit), c.check) << c.name;
}

TEST(ZipEndRecords, StoredRecordsNamingHeadersCostLittleReading) {
  // 2,979 stored records naming one 3-header directory (each a read of it
  // by the library): refused once they name more headers than they may, each
  // count reading a few KiB, not a buffer's 64.
  const std::string three = headers(3);
  std::string records;
  for (int i = 0; i < 2979; ++i)
    records += plain_record(3, 3, three.size(), kInsideAt + 6);
  const std::string archive =
      packed(members_with(std::string(6, 'z') + three + std::string(50, 'z') + records));
  MemoryArchive memory(archive);
  EXPECT_EQ(check_end_records(archive, 0, 140, memory.reader()), kSeveral);
  EXPECT_LE(memory.asked(), (ZIP_STORED_RECORDS_HEADERS / 3 + 1) * 4096 + 2 * 65536);
}

}  // namespace
}  // namespace vantmoor::platform
