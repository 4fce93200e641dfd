// Files the launcher writes below the data root while another program plants
// a hard link to a file outside it at the name the launcher is about to open,
// and removes it again, as fast as it can. A file reached through a second
// name is never written: the outside file keeps its bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "common/result.h"
#include "platform/fs/package_files.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::TestDataRoot;
using test_support::write_file;

constexpr auto kRowDuration = std::chrono::seconds(3);
constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kOutsideBytes = "outside: not the launcher's";

// A thread that plants a hard link to `outside` at `name` and removes it
// again, over and over, until it is stopped.
class HardLinkPlanter {
 public:
  HardLinkPlanter(fs::path outside, fs::path name)
      : outside_(std::move(outside)), name_(std::move(name)), thread_([this] { run(); }) {}
  ~HardLinkPlanter() {
    stopping_ = true;
    thread_.join();
  }
  HardLinkPlanter(const HardLinkPlanter&) = delete;
  HardLinkPlanter& operator=(const HardLinkPlanter&) = delete;

  std::uint64_t plants() const { return plants_.load(); }

 private:
  void run() {
    while (!stopping_.load()) {
      // Only a link it planted itself is removed again.
      if (::link(outside_.c_str(), name_.c_str()) == 0) {
        ++plants_;
        ::unlink(name_.c_str());
      }
    }
  }

  fs::path outside_;
  fs::path name_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> plants_{0};
  std::thread thread_;
};

// The outside file, on the same file system as the data root so that a hard
// link to it can be made there.
class OutsideFile {
 public:
  explicit OutsideFile(const fs::path& path) : path_(path) { write_file(path_, kOutsideBytes); }

  // Whether the file was changed since the last look; a changed file is
  // counted and given its bytes back, so that every later change shows too.
  bool changed() {
    if (read_file(path_) == kOutsideBytes)
      return false;
    write_file(path_, kOutsideBytes);
    ++changes_;
    return true;
  }

  const fs::path& path() const { return path_; }
  int changes() const { return changes_; }

 private:
  fs::path path_;
  int changes_ = 0;
};

// Repeats `write` for the row's time while a planter works at `name`. A
// write may be refused (the planter kept the name taken, or the file opened
// had a second name), never done through the outside file.
template <typename Write>
void race(const fs::path& name, OutsideFile& outside, const char* row, Write&& write) {
  int runs = 0;
  std::map<std::string, int> refusals;
  std::uint64_t plants = 0;
  {
    HardLinkPlanter planter(outside.path(), name);
    const auto end = std::chrono::steady_clock::now() + kRowDuration;
    while (std::chrono::steady_clock::now() < end) {
      Result<void> result = write();
      if (!result)
        ++refusals[result.error()];
      ++runs;
      outside.changed();
    }
    plants = planter.plants();
  }
  std::printf("%s: %d outside writes in %d runs, %llu links planted\n", row, outside.changes(),
              runs, static_cast<unsigned long long>(plants));
  for (const auto& [message, count] : refusals)
    std::printf("  refused %d times: %s\n", count, message.c_str());
  EXPECT_EQ(outside.changes(), 0) << row;
  EXPECT_EQ(read_file(outside.path()), kOutsideBytes) << row;
}

// Each row runs with the kernel's resolution and with the component walk forced.
class RaceFreshFiles : public test_support::ResolutionModeTest {
 protected:
  TempDir temp;
  OutsideFile outside{temp / "outside.bin"};
};

TEST_P(RaceFreshFiles, AnAtomicWriteNeverWritesThroughItsTemporaryName) {
  TestDataRoot data;
  const fs::path state = storage::state_file_path(data.root());
  // The rename takes whatever the temporary name holds by then: a planter
  // that removes the launcher's file there and plants its link makes the
  // target another name of the outside file, which is read but never written.
  race(storage::temporary_path_for(state), outside, "state.json temporary file",
       [&] { return storage::write_file_atomically(state, "{\"state\":1}"); });
}

TEST_P(RaceFreshFiles, AFreshPartialPackageIsNeverAPlantedLink) {
  TestDataRoot data;
  const fs::path part = storage::part_file_path(data.root(), kDigest);
  fs::create_directories(part.parent_path());
  race(part, outside, "fresh partial package", [&]() -> Result<void> {
    auto file = platform::StreamedFile::create_fresh(part);
    // As in the row below, the next run starts without a partial file.
    if (file)
      ::unlink(part.c_str());
    if (!file)
      return file.failure();
    return file->append("package bytes");
  });
}

TEST_P(RaceFreshFiles, AContinuedPartialPackageIsWrittenOnlyUnderItsOwnName) {
  TestDataRoot data;
  const fs::path part = storage::part_file_path(data.root(), kDigest);
  fs::create_directories(part.parent_path());
  race(part, outside, "continued partial package", [&]() -> Result<void> {
    auto file = platform::StreamedFile::open_appending(part);
    // The next run starts without a partial file, so that the planter's
    // link is what the open may meet. Removing a name writes no file.
    if (file)
      ::unlink(part.c_str());
    if (!file)
      return file.failure();
    return file->append("more package bytes");
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, RaceFreshFiles, ::testing::Bool(),
                         test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor
