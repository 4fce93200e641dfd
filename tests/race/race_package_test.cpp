// A program of the same user races the package work: while an extraction or a
// download repeats, a thread swaps a folder on its path for a link to a folder
// outside the data root and back. Nothing may ever be written through the
// link: after every round the outside folder holds exactly what it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/download_package.h"
#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "engine/verify_installed.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "support/loopback_server.h"
#include "support/package_fixture.h"
#include "support/race_harness.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/zip_builder.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::LinkSwapRacer;
using test_support::OutsideFolder;
using test_support::RaceRefusals;

// Many files below one subfolder, so that every round creates files through it.
test_support::PackageFiles files_below(const std::string& folder, int count) {
  test_support::PackageFiles files{{"game.exe", "MZ pretend program"}};
  for (int i = 0; i < count; ++i)
    files.push_back({folder + "/" + std::to_string(i) + ".dat", "level " + std::to_string(i)});
  return files;
}

TEST(RacePackageTest, ExtractionIntoStagingNeverWritesThroughASwappedSubfolder) {
  test_support::TestDataRoot data;
  const test_support::PackageFiles files = files_below("levels", 40);
  const records::Release release = test_support::release_with_files(files);
  const fs::path package = storage::downloads_folder(data.root()) / "demo.zip";
  // The subfolder's entries come first, so each round writes into it at once.
  test_support::ZipBuilder builder;
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    builder.file(it->first, it->second);
  builder.write(package);

  const fs::path versions = data.root() / "games" / "demo" / "versions";
  const fs::path staging = versions / ".stage-race";
  const fs::path levels = staging / "levels";
  OutsideFolder outside;
  RaceRefusals refused;
  const int rounds = test_support::repeat_for_row([&] {
    fs::remove_all(staging);
    fs::create_directories(levels);
    std::optional<LinkSwapRacer> racer;
    racer.emplace(levels, outside.path());
    auto result =
        extract_package(operation_stage_control(*data.engine, release), release, package, staging);
    racer.reset();
    outside.check_round();
    refused.add_if_failed(result);
  });
  fs::remove_all(staging);
  std::cout << "extraction into staging: " << rounds << " rounds, " << refused.total()
            << " refused, escapes " << outside.escapes() << refused.summary() << "\n";
  EXPECT_EQ(refused.unexpected(), "");
  EXPECT_EQ(outside.escapes(), 0);
}

TEST(RacePackageTest, PartialPackageFileIsNeverWrittenThroughASwappedDownloadsFolder) {
  test_support::TestDataRoot data;
  test_support::LoopbackServer server;
  std::string content(256 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 131) & 0xff);
  server.serve_bytes("/pkg.zip", content);
  records::Release release;
  release.id = "demo";
  release.title = "Example Quest";
  release.archiveSize = content.size();
  release.archiveUrl = server.url("/pkg.zip");
  HttpSettings http;
  http.connect_timeout = std::chrono::seconds(5);
  http.timeout = std::chrono::seconds(5);

  const fs::path downloads = storage::downloads_folder(data.root());
  const fs::path partial = downloads / "race.part";
  OutsideFolder outside;
  RaceRefusals refused;
  int round = 0;
  const int rounds = test_support::repeat_for_row([&] {
    // Every other round resumes from kept bytes, so both ways of opening race.
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    if (round++ % 2 == 1)
      test_support::write_file(partial, content.substr(0, content.size() / 2));
    std::optional<LinkSwapRacer> racer;
    racer.emplace(downloads, outside.path());
    auto result =
        download_package(operation_stage_control(*data.engine, release), http, release, partial);
    racer.reset();
    outside.check_round();
    refused.add_if_failed(result);
  });
  fs::remove_all(downloads);
  std::cout << "partial package file: " << rounds << " rounds, " << refused.total()
            << " refused, escapes " << outside.escapes() << refused.summary() << "\n";
  EXPECT_EQ(refused.unexpected(), "");
  EXPECT_EQ(outside.escapes(), 0);
}

TEST(RacePackageTest, VerificationNeverHashesFilesThroughASwappedVersionFolder) {
  // One installed file is damaged; an intact copy of the whole version waits
  // outside. A verification that hashed it through the link would pass.
  test_support::TestDataRoot data;
  const test_support::PackageFiles files = files_below("levels", 3);
  const records::Release release = test_support::release_with_files(files);
  const fs::path version = data.root() / "games" / "demo" / "versions" / "race";
  OutsideFolder outside;
  for (const auto& [path, content] : files) {
    test_support::write_file(version / path, path == "game.exe" ? content + "!" : content);
    test_support::write_file(outside / path, content);
  }
  outside.keep_as_is();

  int rounds = 0;
  int passed = 0;
  RaceRefusals refused({std::string(INSTALLED_FILES_DAMAGED_MESSAGE)});
  {
    LinkSwapRacer racer(version, outside.path());
    rounds = test_support::repeat_for_row([&] {
      auto result =
          verify_version_folder(verification_stage_control(*data.engine), release.files, version);
      if (result.ok())
        ++passed;
      refused.add_if_failed(result);
    });
  }
  outside.check_round();
  std::cout << "verification hashing: " << rounds << " rounds, passed on outside bytes " << passed
            << refused.summary() << "\n";
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(refused.unexpected(), "");
  EXPECT_EQ(outside.escapes(), 0);
}

}  // namespace
}  // namespace vantmoor::engine
