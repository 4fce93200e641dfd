// A program of the same user races the package work: while an extraction or a
// download repeats, a thread swaps a folder on its path for a link to a folder
// outside the data root and back. Nothing may ever be written through the
// link: after every round the outside folder holds exactly what it held. And
// while an extraction repeats, a thread swaps the package file itself for
// another: what the extraction checked is all it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/download_package.h"
#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "engine/verify_installed.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "support/link_swap_racer.h"
#include "support/loopback_server.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/zip_builder.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRaceTime = std::chrono::seconds(3);

// Every entry below `folder` (links not followed), relative path to content;
// a folder maps to "<folder>" and a link to "<link>" + its target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink())
      entries[name] = "<link>" + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = test_support::read_file(entry.path());
  }
  return entries;
}

// The outside folder a racer's link points to, with a file of its own, and a
// count of the rounds that changed it. A changed folder is put back after
// counting, so each round counts on its own.
class Outside {
 public:
  Outside() {
    test_support::write_file(dir_ / "keep.txt", "outside file");
    take_snapshot();
  }

  // What the folder holds now is what it must keep.
  void take_snapshot() { before_ = snapshot(dir_.path()); }

  const fs::path& path() const { return dir_.path(); }

  // After a round (with the racer stopped): counts an escape when anything
  // below the folder changed, and restores it.
  void check_round() {
    if (snapshot(dir_.path()) == before_)
      return;
    ++escapes_;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      fs::remove_all(entry.path());
    for (const auto& [name, content] : before_)
      if (content == "<folder>")
        fs::create_directories(dir_ / name);
      else
        test_support::write_file(dir_ / name, content);
  }

  int escapes() const { return escapes_; }

 private:
  test_support::TempDir dir_;
  std::map<std::string, std::string> before_;
  int escapes_ = 0;
};

// The refusals a round may end with while a folder on its path is swapped:
// the link message (whenever the link was met), or one more message the
// operation answers for the real folder. Counted by text.
class Refusals {
 public:
  // `also` is one more message the operation may end with in such a round.
  explicit Refusals(std::string_view also = {}) : also_(also) {}

  void add(const std::string& message) {
    ++by_text_[message];
    const bool expected =
        message == storage::LINK_REFUSED_MESSAGE || (!also_.empty() && message == also_);
    EXPECT_TRUE(expected) << message;
  }
  int total() const {
    int sum = 0;
    for (const auto& [text, count] : by_text_)
      sum += count;
    return sum;
  }
  std::string summary() const {
    std::string text;
    for (const auto& [message, count] : by_text_)
      text += "\n  " + std::to_string(count) + " x " + message;
    return text;
  }

 private:
  std::string_view also_;
  std::map<std::string, int> by_text_;
};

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
  Outside outside;
  int rounds = 0;
  Refusals refused;
  const auto end = Clock::now() + kRaceTime;
  while (Clock::now() < end) {
    fs::remove_all(staging);
    fs::create_directories(levels);
    std::optional<test_support::LinkSwapRacer> racer;
    racer.emplace(levels, outside.path());
    auto result =
        extract_package(operation_stage_control(*data.engine, release), release, package, staging);
    racer.reset();
    outside.check_round();
    ++rounds;
    if (!result.ok())
      refused.add(result.error());
  }
  fs::remove_all(staging);
  std::cout << "extraction into staging: " << rounds << " rounds, " << refused.total()
            << " refused, escapes " << outside.escapes() << refused.summary() << "\n";
  EXPECT_EQ(outside.escapes(), 0);
}

// A program of the same user exchanges two files' names as fast as it can,
// until stopped; each exchange is atomic, so both names always exist.
class FileSwapRacer {
 public:
  FileSwapRacer(fs::path one, fs::path other) : one_(std::move(one)), other_(std::move(other)) {
    thread_ = std::thread([this] {
      while (!stopping_.load(std::memory_order_relaxed))
        if (::renameat2(AT_FDCWD, one_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE) == 0)
          swapped_ = !swapped_;
    });
  }
  // Stops, and gives each name its first file back.
  ~FileSwapRacer() {
    stopping_ = true;
    thread_.join();
    if (swapped_) {
      EXPECT_EQ(::renameat2(AT_FDCWD, one_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE), 0);
    }
  }
  FileSwapRacer(const FileSwapRacer&) = delete;
  FileSwapRacer& operator=(const FileSwapRacer&) = delete;

 private:
  fs::path one_;
  fs::path other_;
  std::atomic<bool> stopping_{false};
  bool swapped_ = false;  // the thread's until it is joined
  std::thread thread_;
};

TEST(RacePackageTest, ExtractionNeverReadsAPackageSwappedAfterItsCheck) {
  // The decoy holds the same names, each a byte longer. Opened and checked as
  // the package, its directory is refused for its sizes; read by a worker
  // after the package passed that check, its data runs past the signed size
  // or fails the digest, and that is a read of the swapped package.
  test_support::TestDataRoot data;
  const test_support::PackageFiles files = files_below("levels", 40);
  const records::Release release = test_support::release_with_files(files);
  const fs::path package = storage::downloads_folder(data.root()) / "demo.zip";
  const fs::path decoy = storage::downloads_folder(data.root()) / "decoy.zip";
  test_support::ZipBuilder real;
  test_support::ZipBuilder swapped;
  for (const auto& [path, content] : files) {
    real.file(path, content);
    swapped.file(path, content + "!");
  }
  real.write(package);
  swapped.write(decoy);

  const fs::path staging = data.root() / "games" / "demo" / "versions" / ".stage-race";
  int rounds = 0;
  int extracted = 0;
  Refusals refused("Archive file size differs from signed inventory");
  const auto end = Clock::now() + kRaceTime;
  while (Clock::now() < end) {
    fs::remove_all(staging);
    fs::create_directories(staging);
    EngineResult<void> result = success();
    {
      FileSwapRacer racer(package, decoy);
      result = extract_package(operation_stage_control(*data.engine, release), release, package,
                               staging);
    }
    ++rounds;
    if (result.ok()) {
      ++extracted;
      for (const auto& [path, content] : files)
        ASSERT_EQ(test_support::read_file(staging / path), content) << path;
    } else {
      refused.add(result.error());  // any other refusal read the decoy after the check
    }
  }
  fs::remove_all(staging);
  std::cout << "package swapped after its check: " << rounds << " rounds, " << extracted
            << " extracted" << refused.summary() << "\n";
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
  Outside outside;
  int rounds = 0;
  Refusals refused;
  const auto end = Clock::now() + kRaceTime;
  while (Clock::now() < end) {
    // Every other round resumes from kept bytes, so both ways of opening race.
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    if (rounds % 2 == 1)
      test_support::write_file(partial, content.substr(0, content.size() / 2));
    std::optional<test_support::LinkSwapRacer> racer;
    racer.emplace(downloads, outside.path());
    auto result =
        download_package(operation_stage_control(*data.engine, release), http, release, partial);
    racer.reset();
    outside.check_round();
    ++rounds;
    if (!result.ok())
      refused.add(result.error());
  }
  fs::remove_all(downloads);
  std::cout << "partial package file: " << rounds << " rounds, " << refused.total()
            << " refused, escapes " << outside.escapes() << refused.summary() << "\n";
  EXPECT_EQ(outside.escapes(), 0);
}

TEST(RacePackageTest, VerificationNeverHashesFilesThroughASwappedVersionFolder) {
  // One installed file is damaged; an intact copy of the whole version waits
  // outside. A verification that hashed it through the link would pass.
  test_support::TestDataRoot data;
  const test_support::PackageFiles files = files_below("levels", 3);
  const records::Release release = test_support::release_with_files(files);
  const fs::path version = data.root() / "games" / "demo" / "versions" / "race";
  Outside outside;
  for (const auto& [path, content] : files) {
    test_support::write_file(version / path, path == "game.exe" ? content + "!" : content);
    test_support::write_file(outside.path() / path, content);
  }
  outside.take_snapshot();

  int rounds = 0;
  int passed = 0;
  Refusals refused(INSTALLED_FILES_DAMAGED_MESSAGE);
  const auto end = Clock::now() + kRaceTime;
  {
    test_support::LinkSwapRacer racer(version, outside.path());
    while (Clock::now() < end) {
      auto result =
          verify_version_folder(verification_stage_control(*data.engine), release.files, version);
      ++rounds;
      if (result.ok())
        ++passed;
      else
        refused.add(result.error());
    }
  }
  outside.check_round();
  std::cout << "verification hashing: " << rounds << " rounds, passed on outside bytes " << passed
            << refused.summary() << "\n";
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(outside.escapes(), 0);
}

}  // namespace
}  // namespace vantmoor::engine
