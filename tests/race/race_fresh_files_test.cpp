// Files the launcher writes below the data root while another program plants
// a hard link to a file outside it at the name the launcher is about to open,
// and removes it again, as fast as it can. A file reached through a second
// name is never written: the outside file keeps its bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/fs/package_files.h"
#include "platform/system_error.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "support/race_harness.h"
#include "support/resolution_modes.h"
#include "support/test_engine.h"

namespace vantmoor {
namespace {

namespace fs = std::filesystem;
using test_support::HardLinkPlanter;
using test_support::OutsideFolder;
using test_support::TestDataRoot;

constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Repeats `write` for the row's length while a planter works at `name` with
// a link to the outside folder's bait file. A write may be refused (the
// planter kept the name taken, took the launcher's file away, or the file
// opened had a second name: `also`), never done through the outside file.
template <typename Write>
void race(const fs::path& name, OutsideFolder& outside, const char* row,
          std::vector<std::string> also, Write&& write) {
  test_support::RaceRefusals refusals(std::move(also));
  int runs = 0;
  std::uint64_t plants = 0;
  {
    HardLinkPlanter planter(name, outside / "keep.txt");
    runs = test_support::repeat_for_row([&] {
      refusals.add_if_failed(write());
      outside.check_round();
    });
    plants = planter.plants();
  }
  std::printf("%s: %d outside writes in %d runs, %llu links planted%s\n", row, outside.escapes(),
              runs, static_cast<unsigned long long>(plants), refusals.summary().c_str());
  EXPECT_EQ(refusals.unexpected(), "") << row;
  EXPECT_EQ(outside.escapes(), 0) << row;
  EXPECT_TRUE(outside.unchanged()) << row;
}

const std::string kAbsent = platform::system_error_text(ENOENT);
const std::string kTaken = platform::system_error_text(EEXIST);
const std::string kSecondName = platform::system_error_text(EMLINK);

// Each row runs with the kernel's resolution and with the component walk forced.
class RaceFreshFiles : public test_support::ResolutionModeTest {
 protected:
  OutsideFolder outside;
};

TEST_P(RaceFreshFiles, AnAtomicWriteNeverWritesThroughItsTemporaryName) {
  TestDataRoot data;
  const fs::path state = storage::state_file_path(data.root());
  // The rename takes whatever the temporary name holds by then: a planter
  // that removes the launcher's file there and plants its link makes the
  // target another name of the outside file, which is read but never written.
  race(storage::temporary_path_for(state), outside, "state.json temporary file",
       {"Cannot write launcher state: " + kTaken, "Cannot commit launcher state: " + kAbsent},
       [&] { return storage::write_file_atomically(state, "{\"state\":1}"); });
}

TEST_P(RaceFreshFiles, AFreshPartialPackageIsNeverAPlantedLink) {
  TestDataRoot data;
  const fs::path part = storage::part_file_path(data.root(), kDigest);
  fs::create_directories(part.parent_path());
  race(part, outside, "fresh partial package", {kTaken}, [&]() -> Result<void> {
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
  race(part, outside, "continued partial package", {kTaken, kAbsent, kSecondName},
       [&]() -> Result<void> {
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
