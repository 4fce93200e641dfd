// The state view works from copies: no engine mutex is held while processes
// are listed or approval records read, one process snapshot serves every
// row, and a changed approval record is judged again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "support/install_fixture.h"
#include "support/package_fixture.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::Release;

// A process list that, while it is being taken, has another thread publish
// progress and copy the persistent state, as the interface and an install
// would. Either waiting behind the view shows as a timeout.
class ProbingProcesses final : public platform::ProcessLister {
 public:
  Result<std::vector<platform::ProcessInfo>> snapshot() const override {
    ++snapshots;
    if (fail)
      return Failure{"No such process (os error 3)"};
    auto other = std::async(std::launch::async, [this] {
      set_progress(*engine, progress_release, "downloading", 1, 2, PROGRESS_DOWNLOADING);
      (void)records::PersistentState(*engine->state().lock());
    });
    if (other.wait_for(10s) != std::future_status::ready)
      std::abort();  // the view holds an engine mutex: it would never end
    return std::vector<platform::ProcessInfo>{};
  }

  Engine* engine = nullptr;
  Release progress_release = test_support::release_with_files({{"game.exe", "x"}}, "other");
  mutable std::atomic<int> snapshots{0};
  bool fail = false;
};

class StateViewSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processes_->engine = engine_.get();
    std::vector<Release> games;
    for (const char* id : {"a", "b", "c", "d"})
      games.push_back(test_support::release_with_files({{"game.exe", id}}, id));
    records::Manifest manifest;
    manifest.schema = 1;
    manifest.channel = "stable";
    manifest.sequence = 1;
    manifest.publishedAt = "2020-01-01T00:00:00Z";
    manifest.expiresAt = "2999-01-01T00:00:00Z";
    manifest.games = std::move(games);
    catalog_ = VerifiedCatalog{.manifest = std::move(manifest), .envelope = "{}"};
  }

  static EngineServices services(std::shared_ptr<ProbingProcesses> processes) {
    EngineServices services = test_support::test_services();
    services.processes = std::move(processes);
    return services;
  }

  std::shared_ptr<ProbingProcesses> processes_ = std::make_shared<ProbingProcesses>();
  test_support::TempDir dir_;
  std::shared_ptr<Engine> engine_ = test_support::make_test_engine(
      dir_.path(), test_support::fresh_state(), services(processes_));
  VerifiedCatalog catalog_;
};

TEST_F(StateViewSnapshotTest, OneProcessSnapshotPerViewTakenWithNoEngineMutexHeld) {
  Engine& engine = *engine_;
  auto empty = build_state_view(engine);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(processes_->snapshots, 0);  // no row, nothing to ask

  engine.ui().lock()->catalog = std::make_shared<const VerifiedCatalog>(catalog_);
  auto view = build_state_view(engine);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->games.size(), 4u);
  EXPECT_EQ(processes_->snapshots, 1);
  EXPECT_EQ(view->download, std::nullopt);  // published after the view's copy
  EXPECT_EQ(build_state_view(engine)->download->gameId, "other");

  processes_->fail = true;
  auto failed = build_state_view(engine);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot list running processes: No such process (os error 3)");
}

TEST(StateViewApprovalTest, AChangedApprovalRecordIsJudgedAgain) {
  test_support::InstallFixture fixture;
  Engine& engine = fixture.engine();
  const Release kept = fixture.make_package("kept", "1.0", {{"game.exe", "kept"}}).release;
  const Release other = fixture.make_package("other", "1.0", {{"game.exe", "other"}}).release;
  engine.state().lock()->installed["kept"].current = kept;
  const fs::path record = approval_record_path(engine, kept).value();
  const std::string approving = fixture.sign("stable", 1, {kept});
  auto shown = [&] {
    auto view = build_state_view(engine);
    EXPECT_TRUE(view) << view.error();
    return view && view->games.size() == 1;
  };

  ASSERT_TRUE(write_approval_record(engine, kept, approving));
  EXPECT_TRUE(shown());
  EXPECT_TRUE(shown());  // the same bytes again

  // A validly signed record that does not list the release.
  ASSERT_TRUE(write_approval_record(engine, kept, fixture.sign("stable", 1, {other})));
  EXPECT_FALSE(shown());
  ASSERT_TRUE(write_approval_record(engine, kept, approving));
  EXPECT_TRUE(shown());

  // One byte of the signature changed in place, the size unchanged.
  std::string tampered = approving;
  const std::size_t signature = tampered.find("\"signature\":\"") + 13;
  tampered[signature] = tampered[signature] == 'A' ? 'B' : 'A';
  test_support::write_file(record, tampered);
  EXPECT_FALSE(shown());
  test_support::write_file(record, approving);
  EXPECT_TRUE(shown());

  fs::remove(record);
  EXPECT_FALSE(shown());
}

TEST(StateViewApprovalTest, ARecordLongUnchangedIsStillJudgedAgainOnceChanged) {
  test_support::InstallFixture fixture;
  Engine& engine = fixture.engine();
  const Release kept = fixture.make_package("kept", "1.0", {{"game.exe", "kept"}}).release;
  engine.state().lock()->installed["kept"].current = kept;
  const std::string approving = fixture.sign("stable", 1, {kept});
  ASSERT_TRUE(write_approval_record(engine, kept, approving));
  auto shown = [&] { return build_state_view(engine).value().games.size() == 1; };

  // Once the record's last change is old enough, its unchanged file is not read again.
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(shown());

  // Rewritten in place, same size, within the same tick of the file clock.
  std::string tampered = approving;
  const std::size_t signature = tampered.find("\"signature\":\"") + 13;
  tampered[signature] = tampered[signature] == 'A' ? 'B' : 'A';
  test_support::write_file(approval_record_path(engine, kept).value(), tampered);
  EXPECT_FALSE(shown());
  EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace vantmoor::engine
