// Writes and removals under the data root while another program swaps a
// folder on their path for a link to a folder outside it and back. Nothing
// may reach the outside folder: afterwards it holds exactly what it held.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/state_persistence.h"
#include "platform/fs/race_free_open.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "storage/safe_removal.h"
#include "support/race_harness.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor {
namespace {

namespace fs = std::filesystem;
using test_support::FolderSnapshot;
using test_support::LinkSwapRacer;
using test_support::OutsideFolder;
using test_support::read_file;
using test_support::TestDataRoot;
using test_support::write_file;

constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Repeats `operation` for the row's length while the racer swaps `folder`,
// checking the outside folder after every run.
template <typename Operation>
void race(const fs::path& folder, OutsideFolder& outside, const char* row, Operation&& operation) {
  test_support::RaceRefusals refusals;
  int runs = 0;
  {
    LinkSwapRacer racer(folder, outside.path());
    runs = test_support::repeat_for_row([&] {
      refusals.add_if_failed(operation());
      outside.check_round();
    });
  }
  std::printf("%s: %d escapes in %d runs%s\n", row, outside.escapes(), runs,
              refusals.summary().c_str());
  // A swap the operation runs into is a link on its way, whichever call meets it.
  EXPECT_EQ(refusals.unexpected(), "") << row;
  EXPECT_EQ(outside.escapes(), 0) << row;
  EXPECT_TRUE(outside.unchanged()) << row;
}

// Each row runs with the kernel's resolution and with the component walk forced.
class RaceStorage : public test_support::ResolutionModeTest {};

TEST_P(RaceStorage, ApprovalRecordWriteStaysInTheDataRoot) {
  TestDataRoot data;
  OutsideFolder outside(FolderSnapshot{{"keep.json", "outside"}});
  const fs::path approvals = storage::approvals_folder(data.root());
  const fs::path record = approvals / (std::string(kDigest) + ".json");
  race(approvals, outside, "approval record write",
       [&] { return storage::write_file_atomically(record, "{\"envelope\":1}"); });
  EXPECT_EQ(read_file(record), "{\"envelope\":1}");
}

TEST_P(RaceStorage, StateWriteStaysInTheDataRoot) {
  TestDataRoot data;
  OutsideFolder outside(FolderSnapshot{{"state.json", "outside"}});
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
  OutsideFolder outside(
      FolderSnapshot{{stage_name, "<folder>"}, {stage_name + "/game.exe", "outside"}});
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
