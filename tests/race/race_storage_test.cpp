// Writes and removals under the data root while another program swaps a
// folder on their path for a link to a folder outside it and back. Nothing
// may reach the outside folder: afterwards it holds exactly what it held.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/state_persistence.h"
#include "platform/fs/race_free_open.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "storage/safe_removal.h"
#include "support/link_swap_racer.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor {
namespace {

namespace fs = std::filesystem;
using test_support::LinkSwapRacer;
using test_support::read_file;
using test_support::TempDir;
using test_support::TestDataRoot;
using test_support::write_file;

constexpr auto kRowDuration = std::chrono::seconds(3);
constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every entry below a folder (links not followed) with a file's content, or
// "<folder>" / "<link>".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink())
      entries[name] = "<link>";
    else if (it->is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = read_file(it->path());
  }
  return entries;
}

using Bait = std::map<std::string, std::string>;

// An outside folder that the racer's link points to, with a bait file. Each
// time `escaped()` finds it changed it counts one escape and restores it, so
// that every later escape shows too.
class Outside {
 public:
  explicit Outside(const Bait& bait) {
    for (const auto& [name, content] : bait) {
      if (content == "<folder>")
        fs::create_directories(dir / name);
      else
        write_file(dir / name, content);
    }
    original_ = snapshot(dir.path());
  }

  bool escaped() {
    if (snapshot(dir.path()) == original_)
      return false;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      fs::remove_all(entry.path());
    for (const auto& [name, content] : original_) {
      if (content == "<folder>")
        fs::create_directories(dir / name);
      else
        write_file(dir / name, content);
    }
    ++escapes_;
    return true;
  }

  int escapes() const { return escapes_; }
  bool unchanged() const { return snapshot(dir.path()) == original_; }

  TempDir dir;

 private:
  std::map<std::string, std::string> original_;
  int escapes_ = 0;
};

// Repeats `operation` for the row's time while the racer swaps `folder`.
template <typename Operation>
void race(const fs::path& folder, Outside& outside, const char* row, Operation&& operation) {
  int runs = 0;
  std::map<std::string, int> refusals;
  {
    LinkSwapRacer racer(folder, outside.dir.path());
    const auto end = std::chrono::steady_clock::now() + kRowDuration;
    while (std::chrono::steady_clock::now() < end) {
      Result<void> result = operation();
      if (!result)
        ++refusals[result.error()];
      ++runs;
      outside.escaped();
    }
  }
  std::printf("%s: %d escapes in %d runs\n", row, outside.escapes(), runs);
  for (const auto& [message, count] : refusals) {
    std::printf("  refused %d times: %s\n", count, message.c_str());
    // A swap the operation runs into is a link on its way, whichever call meets it.
    EXPECT_EQ(message, storage::LINK_REFUSED_MESSAGE) << row;
  }
  EXPECT_EQ(outside.escapes(), 0) << row;
  EXPECT_TRUE(outside.unchanged()) << row;
}

// Each row runs with the kernel's resolution and with the component walk forced.
class RaceStorage : public test_support::ResolutionModeTest {
 protected:
};

TEST_P(RaceStorage, ApprovalRecordWriteStaysInTheDataRoot) {
  TestDataRoot data;
  Outside outside(Bait{{"keep.json", "outside"}});
  const fs::path approvals = storage::approvals_folder(data.root());
  const fs::path record = approvals / (std::string(kDigest) + ".json");
  race(approvals, outside, "approval record write",
       [&] { return storage::write_file_atomically(record, "{\"envelope\":1}"); });
  EXPECT_EQ(read_file(record), "{\"envelope\":1}");
}

TEST_P(RaceStorage, StateWriteStaysInTheDataRoot) {
  TestDataRoot data;
  Outside outside(Bait{{"state.json", "outside"}});
  const records::PersistentState state = *data.engine->state().lock();
  race(data.root(), outside, "state.json write",
       [&] { return engine::save_state(*data.engine, state); });
  EXPECT_TRUE(fs::is_regular_file(storage::state_file_path(data.root())));
}

TEST_P(RaceStorage, StagingRemovalDeletesNothingOutside) {
  TestDataRoot data;
  const std::string stage_name = ".stage-" + std::string(kDigest);
  // The outside folder holds what a staging folder would, so that a removal
  // that reached it would find something to delete.
  Outside outside(Bait{{stage_name, "<folder>"}, {stage_name + "/game.exe", "outside"}});
  const fs::path versions = data.root() / "games" / "g" / "versions";
  fs::create_directories(versions);
  // The test fills the real folder through a descriptor, never through the
  // path the racer swaps.
  const int versions_fd = ::open(versions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(versions_fd, 0);
  auto stage_again = [&] {
    if (::mkdirat(versions_fd, stage_name.c_str(), 0755) != 0 && errno != EEXIST)
      return;
    const int stage =
        ::openat(versions_fd, stage_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stage < 0)
      return;
    const int file = ::openat(stage, "game.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0)
      ::close(file);
    ::close(stage);
  };
  race(versions, outside, "staging folder removal", [&] {
    stage_again();
    return storage::remove_staging_folder(versions, versions / stage_name);
  });
  ::close(versions_fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, RaceStorage, ::testing::Bool(), test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor
