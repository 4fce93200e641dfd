// A program of the same user races the open of the data root: while the
// engine is opened over and over, a thread swaps a folder above the root for
// a link to a decoy folder that holds a root of its own. The engine must only
// ever adopt the real root; the decoy is never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "maintenance/open_engine.h"
#include "support/race_harness.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using test_support::LinkSwapRacer;
using test_support::OutsideFolder;

class RaceOpenTest : public test_support::ResolutionModeTest {};

TEST_P(RaceOpenTest, TheEngineNeverAdoptsADecoyRootBehindASwappedParent) {
  test_support::TempDir temp;
  const fs::path parent = temp / "parent";
  const fs::path root = parent / "root";
  fs::create_directories(root);
  // The decoy: what the link leads to holds a folder named like the root.
  OutsideFolder decoy(
      test_support::FolderSnapshot{{"root", "<folder>"}, {"root/keep.txt", "decoy"}});
  const std::string key = test_support::release_key_text(engine::ReleaseKey{});
  const engine::EngineServices services = test_support::test_services();

  test_support::RaceRefusals refused;
  int opened = 0;
  int elsewhere = 0;
  int rounds = 0;
  {
    LinkSwapRacer racer(parent, decoy.path());
    rounds = test_support::repeat_for_row([&] {
      auto engine = open_engine(root, key, services);
      if (engine) {
        ++opened;
        if ((*engine)->data_root() != root)
          ++elsewhere;
      }
      refused.add_if_failed(engine);
      engine = Failure{""};  // closes the engine, releasing the lock, before the check
      decoy.check_round();
    });
  }
  std::cout << "data root open: " << rounds << " rounds, " << opened << " opened, " << elsewhere
            << " adopted another folder, " << decoy.escapes() << " wrote the decoy"
            << refused.summary() << "\n";
  EXPECT_EQ(refused.unexpected(), "");
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(decoy.escapes(), 0);
  EXPECT_TRUE(fs::is_regular_file(root / "launcher.lock"));
}

INSTANTIATE_TEST_SUITE_P(Modes, RaceOpenTest, ::testing::Bool(),
                         test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor::maintenance
