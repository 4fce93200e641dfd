// A program of the same user races the package work: while an extraction or a
// download repeats, a thread swaps a folder on its path for a link to a folder
// outside the data root and back. Nothing may ever be written through the
// link: after every round the outside folder holds exactly what it held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "platform/file_system.h"
#include "storage/data_root_layout.h"
#include "support/link_swap_racer.h"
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
    before_ = snapshot(dir_.path());
  }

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
  int refused = 0;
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
    if (!result.ok()) {
      ++refused;
      EXPECT_EQ(result.error(), storage::LINK_REFUSED_MESSAGE);
    }
  }
  fs::remove_all(staging);
  std::cout << "extraction into staging: " << rounds << " rounds, " << refused
            << " refused, escapes " << outside.escapes() << "\n";
  EXPECT_EQ(outside.escapes(), 0);
}

}  // namespace
}  // namespace vantmoor::engine
