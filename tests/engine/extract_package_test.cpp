/*
 * Builds ZIP packages on disk, many of them deliberately wrong, extracts them against a signed
 * inventory and compares the files on disk or the exact error text. A test writes package(),
 * sometimes patches its bytes afterwards, and then runs the extraction into staging(). The fixture
 * owns the data root, the engine and the default release, so cancel requests and UI progress pass
 * through that one engine. Loops that reuse the fixture must empty and recreate the staging folder
 * between cases, or files left by one case would reach the next. Tests that arm fault points
 * disarm them before their first assertion on the result.
 */
#include "engine/extract_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "engine/stage_control.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "platform/system_error.h"
#include "platform/worker_pool.h"
#include "storage/safe_removal.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/understated_zip.h"
#include "support/zip_builder.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::PackageFiles;
using test_support::ZipBuilder;
using test_support::ZipEntrySpec;

// The order is part of the contract: tests pick files by index, for example kFiles[1] for the
// 300,000-byte file and kFiles[3] for the empty one, and the cancellation test counts on the first
// two positions. A new file would also move the entry allowance of 180 that several tests spell
// out as a number.
const PackageFiles kFiles = {
    {"game.exe", "MZ pretend program"},
    {"levels/1.dat", std::string(300000, 'L')},
    {"levels/deep/2.dat", "second level"},
    {"readme.md", ""},
};

// Google Test creates a new fixture object for each test, so the data root, engine and release are
// not shared between tests, only between the cases looped over inside one test.
class ExtractPackageTest : public ::testing::Test {
 protected:
  // Also handed to remove_staging_folder as the folder the staging folder lies in, so staging()
  // has to stay directly below it.
  fs::path versions() const { return data.root() / "games" / "demo" / "versions"; }
  fs::path staging() const { return versions() / ".stage-test"; }
  fs::path package() const { return data.root() / "downloads" / "demo.zip"; }

  // Extraction is given a staging folder that already exists. A failed assertion here makes Google
  // Test skip the test body.
  void SetUp() override { ASSERT_TRUE(platform::make_directories(staging()).ok()); }

  // Takes the stage control from the engine, which is how request_cancel() and the UI's download
  // state come into play. Tests that need their own cancel token or worker pool call
  // extract_package directly instead.
  EngineResult<void> extract(const records::Release& release) {
    return extract_package(operation_stage_control(*data.engine, release), release, package(),
                           staging());
  }

  test_support::TestDataRoot data;
  // The signed inventory of kFiles. Most cases leave it alone and change the archive, so a refusal
  // comes from the difference between the two.
  records::Release release = test_support::release_with_files(kFiles);
};

TEST_F(ExtractPackageTest, WritesAndVerifiesEverySignedFile) {
  // Entries in any order: a file before the directory entry of its folder, and
  // attribute forms that declare a regular file.
  ZipBuilder builder;
  builder.file("levels/deep/2.dat", "second level");
  builder.directory("levels/");
  builder.directory("levels/deep/");
  builder.add({"game.exe", "MZ pretend program", false, false, test_support::kMadeOnDos, 0x20});
  builder.add({"levels/1.dat", std::string(300000, 'L'), false, false, test_support::kMadeOnUnix,
               test_support::unix_attributes(0644)});  // no type bits
  // The directory bit does not make this entry a directory when the read-only bit is set with it:
  // 0x11 must extract as a file. The refusal table has the counterpart, a file name with 0x10
  // alone, which is refused as a special file.
  builder.add(
      {"readme.md", "", false, true, test_support::kMadeOnDos, 0x11});  // read-only + dir bit
  builder.write(package());

  auto result = extract(release);
  ASSERT_TRUE(result.ok()) << result.error();
  for (const auto& [path, content] : kFiles)
    EXPECT_EQ(test_support::read_file(staging() / path), content) << path;
  // game.exe was added with DOS attributes, which carry no Unix permissions, so its execute bit
  // has to come from the extraction itself. The check on readme.md shows that the bit is not
  // simply given to every file.
  struct stat info {};
  ASSERT_EQ(::stat((staging() / "game.exe").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "the executable must be startable";
  ASSERT_EQ(::stat((staging() / "readme.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IXUSR, 0u);

  // Holds the UI state lock until the end of the test, so calls into the engine that need this
  // lock must not be added below.
  auto ui = data.engine->ui().lock();
  ASSERT_TRUE(ui->download.has_value());
  EXPECT_EQ(ui->download->phase, "extracting");
  EXPECT_EQ(ui->download->received, release.unpackedSize);
  EXPECT_EQ(ui->download->total, release.unpackedSize);
  EXPECT_EQ(ui->download->message, "Verifying extracted files");
}

TEST_F(ExtractPackageTest, EntryAllowanceIsTwentyPerFilePlusOneHundred) {
  // 4 signed files allow 180 entries.
  for (int extra : {176, 177}) {
    // The signed files count too: 4 + 176 = 180 is exactly 4 * 20 + 100, so the count passes and
    // the junk files are refused as unlisted. With 177 the total is 181 and the count itself is
    // refused. The two messages together pin the limit to the entry.
    ZipBuilder builder = test_support::builder_with_files(kFiles);
    for (int i = 0; i < extra; ++i)
      builder.file("junk" + std::to_string(i), "");
    builder.write(package());
    auto result = extract(release);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), extra == 176
                                  ? "Archive contains a file not listed in the signed manifest"
                                  : "Archive contains too many entries");
    // Clears whatever the first round left, so that the second starts from an empty staging
    // folder.
    ASSERT_TRUE(platform::remove_tree(staging()).ok());
    ASSERT_TRUE(platform::make_directories(staging()).ok());
  }
}

TEST_F(ExtractPackageTest, TheEndRecordsCountIsRefusedBeforeTheDirectoryIsRead) {
  // The end records declare more entries than the 180 that 4 signed files
  // allow, while the directory itself holds 4: a reader that went through the
  // directory first would fail on it instead, after reading all it declares.
  const std::function<void(const fs::path&)> declarations[] = {
      [](const fs::path& zip) { test_support::patch_entry_count(zip, 181); },
      [](const fs::path& zip) { test_support::patch_entry_count(zip, 65535); },
      [](const fs::path& zip) { test_support::rewrite_end_as_zip64(zip, 181); },
      [](const fs::path& zip) { test_support::rewrite_end_as_zip64(zip, 1'000'000'000'000); },
  };
  // Each round writes the archive anew, because the declaration edits the finished file in place.
  // 181 is the first count over the limit, 65,535 the largest the plain end record's 16-bit field
  // can hold, and 1,000,000,000,000 fits only the 64-bit field of the Zip64 form.
  for (const auto& declare : declarations) {
    test_support::builder_with_files(kFiles).write(package());
    declare(package());
    auto result = extract(release);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Archive contains too many entries");
    // An empty folder shows that the refusal came before anything was written.
    EXPECT_TRUE(test_support::folder_names(staging()).empty());
  }
}

#ifdef VANTMOOR_TESTING
TEST_F(ExtractPackageTest, DirectoryHeadersPastTheAllowanceAreRefusedBeforeTheLibraryReadsThem) {
  // The end record says 3 entries; the directory it sizes correctly holds
  // more, each header 54 bytes. 2 signed files allow 140 entries, 4 allow 180.
  // The library is never asked to read a directory refused by the count.
  const PackageFiles two_files = {{"game.exe", "MZ pretend program"}, {"readme.md", ""}};
  // One archive whose end record understates its directory, the inventory it is extracted against
  // and the refusal expected.
  struct Case {
    // The headers really present in the directory, as opposed to the 3 that the end record states.
    std::uint64_t headers;
    const PackageFiles* files;
    const char* message;
    // The size the end record states, when not the directory's: a span that
    // ends inside a header, after which the library reads on.
    std::optional<std::uint32_t> stated_size = std::nullopt;
  };
  // 141 and 181 are one header over the allowances, 140 and 180 exactly on them, so an off-by-one
  // in either direction changes a message. The stated size of 150 ends inside the third header,
  // since two headers take 108 bytes and three take 162.
  const Case cases[] = {
      {300'000, &two_files, "Archive contains too many entries"},
      {437'000, &kFiles, "Archive contains too many entries"},
      {1'000'000, &kFiles, "Archive contains too many entries"},
      {141, &two_files, "Archive contains too many entries"},
      {181, &kFiles, "Archive contains too many entries"},
      {300'000, &two_files, "Archive contains too many entries", 150},
      // Within the allowance, the directory reaches the library.
      {140, &two_files, "Package is not a supported ZIP archive"},
      {180, &kFiles, "Package is not a supported ZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.headers) + " headers, " + std::to_string(c.files->size()) +
                 " signed files, " + (c.stated_size ? "span cut short" : "span as written"));
    // The stated count of 3 is below both allowances, so the check of the end record's own count
    // cannot be what refuses these archives; the headers have to be counted.
    test_support::write_understated_archive(package(), c.headers, 3, c.stated_size);
    // Makes the library's directory read fail, which turns the message into a probe: "not a
    // supported ZIP archive" means the library was reached, "too many entries" means the refusal
    // came first.
    platform::arm_fault_point("zip.read_directory", platform::FaultAction::kFail);
    auto result = extract(test_support::release_with_files(*c.files));
    // Disarmed before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the fault armed for later tests.
    platform::disarm_fault_points();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(test_support::folder_names(staging()).empty());
  }
}
#endif

TEST_F(ExtractPackageTest, SeveralEndRecordsAreRefusedAndAStoredArchiveAtTheEndIsNot) {
  // 140 signed files make a 140-entry directory. Every extra end record would
  // cost the ZIP library a read of a whole directory, or room for the entries
  // it states: a package holding thousands is refused before the library
  // reads any. A ZIP stored as the package's last files puts its own end
  // records near the end; those are no reason to refuse.
  PackageFiles files;
  // 140 signed files allow 140 * 20 + 100 = 2,900 entries, far above the 140 in the directory, so
  // the entry allowance plays no part in these refusals.
  for (int i = 0; i < 140; ++i)
    files.push_back({"levels/" + std::to_string(i) + ".dat", "level " + std::to_string(i)});
  const PackageFiles nested = {{"mods/a.txt", "first mod"}, {"mods/b.txt", "second mod"}};
  const fs::path inner = data.root() / "inner.zip";
  test_support::builder_with_files(nested).write(inner);
  // One stored archive sits before readme.txt and one is the very last file, so end signatures
  // that are not the package's own appear both a little before the end and right next to it.
  PackageFiles with_stored_archives = kFiles;
  with_stored_archives.push_back({"mods/early.zip", test_support::read_file(inner)});
  with_stored_archives.push_back({"readme.txt", "read me"});
  with_stored_archives.push_back({"mods/last.zip", test_support::read_file(inner)});

  const std::string kEndSignature("PK\x05\x06", 4);
  struct Case {
    const char* name;
    const PackageFiles* files;
    std::function<void(const fs::path&)> change;
    // Checked against the bytes before extracting, so a helper that adds too few or too many
    // records fails the test instead of weakening it unnoticed.
    std::size_t end_records;  // in the package, as written
    const char* message;      // nullptr: extracts
  };
  // The helper adds to the record the builder already wrote: 1 + 2,979 = 2,980. The row with one
  // extra record shows that a second one is already enough for a refusal, while the last row has
  // three signatures and must extract, because two of them belong to the stored archives.
  const Case cases[] = {
      {"one end record", &files, [](const fs::path&) {}, 1, nullptr},
      {"2,980 end records of the one directory", &files,
       [](const fs::path& zip) { test_support::add_end_records(zip, 2979); }, 2980,
       "Package is not a supported ZIP archive"},
      {"two end records of the one directory", &files,
       [](const fs::path& zip) { test_support::add_end_records(zip, 1); }, 2,
       "Package is not a supported ZIP archive"},
      {"2,979 end records of no directory, stating 140 entries each", &files,
       [](const fs::path& zip) {
         // The 140 entries stated are within the allowance of 2,900, so the refusal expected here
         // is for the number of end records, not for what one of them states.
         test_support::add_end_records(zip, 2979, {{140, 4000, 0}});
       },
       2980, "Package is not a supported ZIP archive"},
      {"stored archives among the last files", &with_stored_archives, [](const fs::path&) {}, 3,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::Release signed_release = test_support::release_with_files(*c.files);
    ZipBuilder builder;
    for (const auto& [path, content] : *c.files) {
      // Stored content appears in the package byte for byte, which keeps the inner end records
      // visible to the signature count below and to the extraction.
      if (path.ends_with(".zip"))
        builder.stored_file(path, content);  // as packers keep what does not shrink
      else
        builder.file(path, content);
    }
    builder.write(package());
    c.change(package());
    const std::string bytes = test_support::read_file(package());
    std::size_t end_records = 0;
    // Moves on by one byte after each match and searches the whole file, so signatures inside
    // stored content are counted as well: the package's own plus one from each of the two inner
    // archives makes 3.
    for (std::size_t at = bytes.find(kEndSignature); at != std::string::npos;
         at = bytes.find(kEndSignature, at + 1))
      ++end_records;
    EXPECT_EQ(end_records, c.end_records);
    auto result = extract(signed_release);
    if (c.message == nullptr) {
      ASSERT_TRUE(result.ok()) << result.error();
      for (const auto& [path, content] : *c.files)
        EXPECT_EQ(test_support::read_file(staging() / path), content) << path;
    } else {
      // An unexpected success is turned into the word "extracted", so error() is called only on a
      // failed result and the mismatch reads clearly in the test output.
      EXPECT_EQ(result.ok() ? "extracted" : result.error(), c.message);
    }
    // The rows that succeed leave their files behind, and these must be gone before the next
    // archive is extracted.
    ASSERT_TRUE(platform::remove_tree(staging()).ok());
    ASSERT_TRUE(platform::make_directories(staging()).ok());
  }
}

// The counterpart to the Zip64 rows refused for their count: the same ending without an inflated
// count extracts, so the form itself is no reason to refuse.
TEST_F(ExtractPackageTest, AnArchiveEndingInTheZip64FormExtracts) {
  test_support::builder_with_files(kFiles).write(package());
  test_support::rewrite_end_as_zip64(package());
  auto result = extract(release);
  ASSERT_TRUE(result.ok()) << result.error();
  for (const auto& [path, content] : kFiles)
    EXPECT_EQ(test_support::read_file(staging() / path), content) << path;
}

// One row of the refusal table: make prepares the package at the given path, or leaves it absent,
// and message is the complete error text expected.
struct FailureCase {
  // Shown in the test output, and also compared in the loop for the "missing package" row, so
  // renaming that row means changing the comparison too.
  const char* name;
  std::function<void(const fs::path& zip)> make;
  const char* message;
};

// Starts from every signed file and lets the caller add entries after them, so the addition is
// what gets the package refused. Rows that replace a signed file build from a subset of kFiles
// instead, since adding a second copy would run into the duplicate check.
void write_with(const fs::path& zip, const std::function<void(ZipBuilder&)>& add) {
  ZipBuilder builder = test_support::builder_with_files(kFiles);
  add(builder);
  builder.write(zip);
}

// Runs every row against the same signed release. Where an archive could be refused for more than
// one reason, the expected message also fixes which check speaks first.
TEST_F(ExtractPackageTest, EachRefusalHasItsMessageAndTheStagingFolderCanBeRemoved) {
  const FailureCase cases[] = {
      {"missing package", [](const fs::path&) {}, "No such file or directory (os error 2)"},
      {"not a zip", [](const fs::path& zip) { test_support::write_file(zip, "PK not really"); },
       "Package is not a supported ZIP archive"},
      {"bzip2 method",
       [](const fs::path& zip) {
         // Adds nothing: a correct package is written first, because the patch helpers edit the
         // bytes of a finished archive.
         write_with(zip, [](ZipBuilder&) {});
         test_support::patch_method(zip, "readme.md", 12);
       },
       "Cannot read ZIP entry"},
      {"encrypted",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder&) {});
         test_support::patch_encrypted_flag(zip, "levels/1.dat");
       },
       "Cannot read ZIP entry"},
      {"dot-dot path",
       [](const fs::path& zip) {
         // Resolved from the staging folder, this path goes into levels, up twice and ends as
         // escape.txt in the versions folder, outside staging.
         write_with(zip, [](ZipBuilder& b) { b.file("levels/../../escape.txt", "x"); });
       },
       "Package contains an unsafe Windows path"},
      {"absolute path",
       [](const fs::path& zip) { write_with(zip, [](ZipBuilder& b) { b.file("/etc/x", "x"); }); },
       "Package contains an unsafe path"},
      {"backslash directory",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder& b) { b.add({"levels\\", "", false, true, 3, 0}); });
       },
       "Package contains an unsafe path"},
      {"reserved name",
       [](const fs::path& zip) { write_with(zip, [](ZipBuilder& b) { b.file("CON.txt", "x"); }); },
       "Package contains a reserved Windows filename"},
      {"case collision",
       [](const fs::path& zip) {
         // Differs from the signed levels/1.dat only in letter case. It is not listed either, but
         // the collision is what must be reported.
         write_with(zip, [](ZipBuilder& b) { b.file("Levels/1.dat", "x"); });
       },
       "Archive contains duplicate or case-colliding paths"},
      {"directory named like a file",
       [](const fs::path& zip) {
         // Without its trailing slash the directory has the same path as the signed file
         // readme.md, and a path cannot be both.
         write_with(zip, [](ZipBuilder& b) { b.directory("readme.md/"); });
       },
       "Archive contains duplicate or case-colliding paths"},
      {"unix symlink",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder& b) { b.symlink("link", "/etc/passwd"); });
       },
       "Archive links and special files are forbidden"},
      {"unix fifo",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder& b) {
           // The number is octal: 010000 is the FIFO file type and 0644 the permissions. The type
           // bits are what gets it refused.
           b.add({"pipe", "", false, true, 3, test_support::unix_attributes(010644)});
         });
       },
       "Archive links and special files are forbidden"},
      {"windows directory attribute on a file name",
       [](const fs::path& zip) {
         // The directory bit without the read-only bit. Together with the accepted 0x11 entry in
         // the first test, this marks where an attribute counts as a declared directory.
         write_with(zip, [](ZipBuilder& b) { b.add({"levels2", "", false, true, 0, 0x10}); });
       },
       "Archive links and special files are forbidden"},
      {"directory not implied by the inventory",
       [](const fs::path& zip) { write_with(zip, [](ZipBuilder& b) { b.directory("tools/"); }); },
       "Archive contains an unapproved directory"},
      {"directory entry with content",
       [](const fs::path& zip) {
         // The folder levels/ is implied by the inventory and accepted as an empty entry in the
         // first test, so here it is the four bytes of content that make it unapproved.
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[2], kFiles[3]});
         b.add({"levels/", "data", false, true, 3, std::nullopt});
         b.write(zip);
       },
       "Archive contains an unapproved directory"},
      {"unlisted file",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder& b) { b.file("readme.txt", "x"); });
       },
       "Archive contains a file not listed in the signed manifest"},
      {"listed in another letter case",
       [](const fs::path& zip) {
         // README.md takes the place of readme.md instead of joining it, so nothing collides and
         // the name is looked up by its exact spelling, which the inventory does not have.
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[2]});
         b.file("README.md", "");
         b.write(zip);
       },
       "Archive contains a file not listed in the signed manifest"},
      {"declared size differs",
       [](const fs::path& zip) {
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[2]});
         // Nine bytes where the inventory signs an empty file; the entry itself is consistent, so
         // only the comparison with the signed size can refuse it.
         b.file("readme.md", "not empty");
         b.write(zip);
       },
       "Archive file size differs from signed inventory"},
      {"crc-corrupt stored entry",
       [](const fs::path& zip) {
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[3]});
         // Stored, so there is no compressed stream to break: the damaged byte shows up through
         // the CRC alone, yet gives the same message as damaged deflate data.
         b.stored_file("levels/deep/2.dat", "second level");
         b.write(zip);
         test_support::corrupt_entry_data(zip, "levels/deep/2.dat", 3);
       },
       "Archive entry could not be decompressed"},
      {"damaged deflate data",
       [](const fs::path& zip) {
         write_with(zip, [](ZipBuilder&) {});
         test_support::corrupt_entry_data(zip, "levels/1.dat", 0);
       },
       "Archive entry could not be decompressed"},
      {"lying declared size, longer data",
       [](const fs::path& zip) {
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[3]});
         // The content has 13 bytes, and the patch below makes the entry declare 12, the signed
         // size. The size comparison therefore passes, and the extra byte has to be caught while
         // the data is being read.
         b.stored_file("levels/deep/2.dat", "second level!");
         b.write(zip);
         test_support::patch_declared_size(zip, "levels/deep/2.dat", 12);
       },
       "Archive decompressed beyond its signed size"},
      {"same size, one byte changed",
       [](const fs::path& zip) {
         ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[3]});
         // Still 12 bytes, with a CRC written for the changed text, so the size and CRC checks
         // both pass and only the digest tells the difference.
         b.file("levels/deep/2.dat", "second levex");
         b.write(zip);
       },
       "Extracted file failed its signed SHA-256 check"},
      {"an early entry's late failure before a later entry's refusal",
       [](const fs::path& zip) {
         std::string changed = kFiles[1].second;
         // Changing the very last of the 300,000 bytes means the mismatch shows only once the
         // whole file has been hashed. The unlisted readme.txt after it could be refused much
         // sooner, but the earlier entry's failure must still be the one reported.
         changed.back() = 'X';
         ZipBuilder b;
         b.stored_file("levels/1.dat", changed);
         b.file("readme.txt", "x");
         b.write(zip);
       },
       "Extracted file failed its signed SHA-256 check"},
      {"a signed file missing",
       [](const fs::path& zip) {
         // The entries present are all correct, so the gap can be noticed only by comparing the
         // archive as a whole with the inventory.
         test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[2]}).write(zip);
       },
       "Archive is missing approved files"},
      {"a signed file twice",
       [](const fs::path& zip) {
         ZipBuilder b = test_support::builder_with_files(kFiles);
         b.file("readme.mx", "");
         b.write(zip);
         test_support::patch_name(zip, "readme.mx", "readme.md");
       },
       "Archive contains duplicate or case-colliding paths"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removes the previous row's package, which the "missing package" row depends on if rows are
    // reordered. The error is ignored because the first round has nothing to remove.
    fs::remove(package(), ignored);
    c.make(package());
    auto result = extract(release);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
    // What was written so far goes with the staging folder.
    ASSERT_TRUE(storage::remove_staging_folder(versions(), staging()).ok());
    EXPECT_FALSE(fs::exists(staging()));
    // A refusal must leave the downloaded package where it is; the one row that never creates a
    // package is excepted.
    EXPECT_TRUE(fs::exists(package()) || std::string(c.name) == "missing package");
    ASSERT_TRUE(platform::make_directories(staging()).ok());
  }
}

TEST_F(ExtractPackageTest, AShortEntryUnderALyingSizeNeverPasses) {
  // The data ends one byte before the declared (and signed) size, with a CRC
  // that matches it: intact data that is too short, so the digest check
  // refuses it. The same short data with a wrong CRC is damaged.
  for (bool crc_intact : {true, false}) {
    SCOPED_TRACE(crc_intact ? "CRC intact" : "CRC wrong");
    ZipBuilder b = test_support::builder_with_files({kFiles[0], kFiles[1], kFiles[3]});
    // 11 bytes of content, patched below to declare the signed 12, so the comparison of sizes
    // passes and the missing byte must be found from the data.
    b.stored_file("levels/deep/2.dat", "second leve");
    b.write(package());
    test_support::patch_declared_size(package(), "levels/deep/2.dat", 12);
    // Damages the content after the CRC was written. The shortfall is the same in both rounds, but
    // now the CRC fails as well and its message takes the place of the digest's.
    if (!crc_intact)
      test_support::corrupt_entry_data(package(), "levels/deep/2.dat", 3);
    auto result = extract(release);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), crc_intact ? "Extracted file failed its signed SHA-256 check"
                                         : "Archive entry could not be decompressed");
    ASSERT_TRUE(platform::remove_tree(staging()).ok());
    ASSERT_TRUE(platform::make_directories(staging()).ok());
  }
}

#ifdef VANTMOOR_TESTING
TEST_F(ExtractPackageTest, FileSystemFailuresGiveTheSystemsTextAlone) {
  // Files are synced on helper threads; a failed sync must still end the
  // extraction with its text.
  test_support::builder_with_files(kFiles).write(package());
  for (const char* point : {"fs.make_directories", "fs.create_file", "fs.write", "fs.sync"}) {
    SCOPED_TRACE(point);
    // One point is armed per round, so each kind of failure is seen alone. The expected text is
    // that of EIO with no path or prefix added.
    platform::arm_fault_point(point, platform::FaultAction::kFail);
    auto result = extract(release);
    // Has to come before the clean-up as well as the assertions: recreating the staging folder
    // uses the same file system layer and could hit the armed fault.
    platform::disarm_fault_points();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), platform::system_error_text(EIO));
    ASSERT_TRUE(storage::remove_staging_folder(versions(), staging()).ok());
    ASSERT_TRUE(platform::make_directories(staging()).ok());
  }
}

TEST_F(ExtractPackageTest, WithoutSyncThreadsFilesAreSyncedInLine) {
  // The system may refuse to start the worker threads; the extraction must
  // neither hang nor skip a sync, and a failed sync still ends it.
  test_support::builder_with_files(kFiles).write(package());
  platform::arm_fault_point("worker_pool.start_thread", platform::FaultAction::kFail);
  // Constructed while the fault is armed, so none of the four requested threads starts. The
  // assertion on threads() guards this premise; with a live worker the rest would no longer test
  // syncing in line.
  platform::WorkerPool refused(4);
  platform::disarm_fault_points();
  ASSERT_EQ(refused.threads(), 0u);
  const StageControl control(CancelToken(), ProgressSink(), refused);
  auto result = extract_package(control, release, package(), staging());
  ASSERT_TRUE(result.ok()) << result.error();
  for (const auto& [path, content] : kFiles)
    EXPECT_EQ(test_support::read_file(staging() / path), content) << path;

  ASSERT_TRUE(storage::remove_staging_folder(versions(), staging()).ok());
  ASSERT_TRUE(platform::make_directories(staging()).ok());
  // A successful extraction cannot show whether files were synced. Making the sync fail can: if it
  // were skipped without workers, this extraction would succeed.
  platform::arm_fault_point("fs.sync", platform::FaultAction::kFail);
  auto failed = extract_package(control, release, package(), staging());
  platform::disarm_fault_points();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), platform::system_error_text(EIO));
}
#endif

TEST_F(ExtractPackageTest, ALinkInsideTheStagingFolderIsNeverFollowed) {
  test_support::TempDir elsewhere;
  // Stands where the extraction needs a real folder: writing levels/1.dat through the link would
  // put the file into the other directory, which is checked to be still empty at the end.
  fs::create_directory_symlink(elsewhere.path(), staging() / "levels");
  test_support::builder_with_files(kFiles).write(package());
  auto result = extract(release);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Launcher paths may not traverse symbolic links or junctions");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ExtractPackageTest, ACancelInsideAFileEndsItAsACancellation) {
  // Without workers the data of every file is written after the checks of
  // all entries, in entry order, so the token's count is exact: one look per
  // entry, then two for the first file (its data, its end), and it trips at
  // the first look inside the second file.
  test_support::builder_with_files(kFiles).write(package());
  platform::WorkerPool none(0);
  std::atomic<std::size_t> polls{0};
  // 4 entries + 2 looks for the first file = 6. polls++ yields the old value, so looks 0 to 5
  // answer no and the seventh look, the first inside the second file, answers yes.
  const std::size_t trip_at = kFiles.size() + 2;
  const StageControl control(CancelToken([&] { return polls++ >= trip_at; }), ProgressSink(), none);
  auto result = extract_package(control, release, package(), staging());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.is_cancelled());
  EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
  // The first file is complete, while the second already exists but holds nothing: it was created
  // before the look that cancelled and no data was written after it. A change in how often the
  // token is polled breaks these two checks.
  EXPECT_EQ(test_support::read_file(staging() / kFiles[0].first), kFiles[0].second);
  EXPECT_EQ(fs::file_size(staging() / kFiles[1].first), 0u);
}

TEST_F(ExtractPackageTest, ACancelRequestStopsBeforeTheNextEntry) {
  test_support::builder_with_files(kFiles).write(package());
  // Requested before the stage control is made, so the extraction must honour a cancel that is
  // already pending when it starts, and leave the staging folder empty.
  data.engine->request_cancel();
  auto result = extract(release);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.is_cancelled());
  EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
  EXPECT_TRUE(fs::is_empty(staging()));
}

}  // namespace
}  // namespace vantmoor::engine
