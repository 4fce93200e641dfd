#include "platform/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_point.h"
#include "support/temp_dir.h"
#include "support/understated_zip.h"
#include "support/zip_builder.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

// Every entry's data, in index order, read through `archive`.
std::vector<std::string> all_data(ZipArchive& archive) {
  std::vector<std::string> data;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    auto reader = archive.open_entry(index);
    EXPECT_TRUE(reader.ok()) << reader.error();
    if (!reader)
      return data;
    std::string content;
    char buffer[4096];
    for (;;) {
      auto n = reader->read(buffer, sizeof buffer);
      EXPECT_TRUE(n.ok()) << n.error();
      if (!n || *n == 0)
        break;
      content.append(buffer, *n);
    }
    data.push_back(std::move(content));
  }
  return data;
}

TEST(ZipReaderTest, SharedHandlesReadTheFileFirstOpenedAfterItsNameNamesAnother) {
  test_support::TempDir dir;
  const fs::path package = dir / "package.zip";
  const fs::path other = dir / "other.zip";
  test_support::ZipBuilder()
      .file("a.dat", std::string(200000, 'a'))
      .file("b.dat", "bee")
      .write(package);
  test_support::ZipBuilder().file("a.dat", "other").file("b.dat", "other").write(other);

  auto first = ZipArchive::open_file(package);
  ASSERT_TRUE(first.ok()) << first.error();
  fs::rename(other, package);  // the name now names the other file

  // Handles read side by side, each on a thread of its own, through the one
  // descriptor: none moves another's place in the file.
  const std::vector<std::string> expected = {std::string(200000, 'a'), "bee"};
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> read(4);
  for (std::size_t i = 0; i < read.size(); ++i) {
    threads.emplace_back([&first, &read, i] {
      ZipArchive handle = first->share();
      auto directory = handle.read_directory(10);
      ASSERT_TRUE(directory.ok()) << directory.error();
      ASSERT_EQ(*directory, DirectoryRead::kRead);
      for (int round = 0; round < 20; ++round)
        read[i] = all_data(handle);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (const auto& data : read)
    EXPECT_EQ(data, expected);
}

#ifdef VANTMOOR_TESTING
TEST(ZipReaderTest, TheDirectoryIsCountedBeforeTheLibraryReadsIt) {
  // An end record stating 3 entries over 50,000 headers: refused from the
  // count, the library never asked (its fault point would fail the read).
  test_support::TempDir dir;
  const fs::path understated = dir / "understated.zip";
  test_support::write_understated_archive(understated, 50'000, 3);
  auto archive = ZipArchive::open_file(understated);
  ASSERT_TRUE(archive.ok()) << archive.error();
  arm_fault_point("zip.read_directory", FaultAction::kFail);
  auto read = archive->read_directory(140);
  disarm_fault_points();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, DirectoryRead::kTooManyEntries);
}

TEST(ZipReaderTest, SeveralEndRecordsAreRefusedBeforeTheLibraryReadsAny) {
  // Two records of one directory: the library would read it twice (and a
  // thousand times for a thousand records). Refused without asking it.
  test_support::TempDir dir;
  const fs::path package = dir / "package.zip";
  test_support::ZipBuilder().file("a", "1").file("b", "2").write(package);
  test_support::add_end_records(package, 1);
  auto archive = ZipArchive::open_file(package);
  ASSERT_TRUE(archive.ok()) << archive.error();
  arm_fault_point("zip.read_directory", FaultAction::kFail);
  auto read = archive->read_directory(140);
  disarm_fault_points();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Archive has several end of central directory records");
}
#endif

TEST(ZipReaderTest, EveryHandleHoldsItsDirectoryToTheBound) {
  test_support::TempDir dir;
  const fs::path package = dir / "package.zip";
  test_support::ZipBuilder().file("a", "1").file("b", "2").file("c", "3").write(package);
  auto archive = ZipArchive::open_file(package);
  ASSERT_TRUE(archive.ok()) << archive.error();
  for (std::uint64_t most : {2u, 3u}) {
    ZipArchive handle = archive->share();
    auto read = handle.read_directory(most);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, most == 3 ? DirectoryRead::kRead : DirectoryRead::kTooManyEntries) << most;
  }
}

}  // namespace
}  // namespace vantmoor::platform
