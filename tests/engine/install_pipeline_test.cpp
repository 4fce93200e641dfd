/*
 * Runs the install pipeline end to end against a local server, with packages signed and hosted by
 * the fixture. A test first offers a feed, which check_updates_task turns into the catalog that
 * install_game_task reads; without that step the install is refused. The pipeline then checks for
 * a running game and for free space, fills a partial file named by the archive digest, verifies
 * it, and puts the files in a version folder of the same name. Results are read from the installed
 * record, the download progress, the last error and the folders on disk. The free-space probe
 * doubles as a hook for acting in the middle of an install.
 */
#include "engine/install_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/feed_check.h"
#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "engine/verify_installed.h"
#include "records/record_io.h"
#include "storage/data_root_layout.h"
#include "support/helper_process.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using records::Release;
using test_support::HelperProcess;
using test_support::InstallFixture;
using test_support::read_file;
using test_support::TestPackage;

// 134217728 bytes are 128 MiB, the reserve that an install demands on top of the archive and the
// unpacked files.
constexpr std::uint64_t kMargin = 134217728;

// Leaves skippedDigest at its default, so comparing a whole record with this one also shows that a
// skip was cleared.
records::Installed installed_record(const Release& current,
                                    std::optional<Release> previous = std::nullopt) {
  records::Installed installed;
  installed.current = current;
  installed.previous = std::move(previous);
  return installed;
}

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() = default;
  // Lets a derived fixture choose how long network waits may last before they time out.
  explicit InstallTest(std::chrono::milliseconds http_timeout) : fixture_(http_timeout) {}

  // Publishes a feed of the packages (hosted) and checks it.
  void offer(std::uint64_t sequence, const std::vector<TestPackage>& packages) {
    std::vector<Release> games;
    for (const TestPackage& package : packages) {
      fixture_.host(package);
      games.push_back(package.release);
    }
    // Kept because the approval record must hold exactly this text. Each further offer replaces
    // it.
    envelope_ = fixture_.publish("stable", sequence, games);
    auto checked = check_updates_task(engine());
    ASSERT_TRUE(checked) << checked.error();
  }
  Engine& engine() { return fixture_.engine(); }
  // Returns a copy, so a record taken before an operation can be compared with the one after it.
  // An identifier without a record makes at() throw.
  records::Installed installed(const std::string& id) {
    return engine().state().lock()->installed.at(id);
  }
  std::optional<records::DownloadProgress> progress() { return engine().ui().lock()->download; }
  std::optional<std::string> last_error() { return engine().ui().lock()->last_error; }
  fs::path versions(const std::string& id) { return fixture_.root() / "games" / id / "versions"; }
  // Named by the digest, not by the game or version, so saved bytes can be continued only for the
  // same archive.
  fs::path part(const Release& release) {
    return storage::part_file_path(fixture_.root(), release.archiveSha256);
  }
  // Counts the requests for this archive alone. Feed requests also reach the server and would
  // otherwise blur the proof that nothing was downloaded.
  std::size_t package_requests(const Release& release) {
    auto requests = fixture_.server().requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
      return request.path == fixture_.archive_path(release);
    });
  }

  InstallFixture fixture_;
  std::string envelope_;
};

TEST_F(InstallTest, InstallsFromAnEmptyDataRootOverHttps) {
  // The package has a nested file and an empty one, two entries that an extraction can easily
  // lose.
  TestPackage package = fixture_.make_package("quest", "1.0",
                                              {{"game.exe", "MZ program"},
                                               {"data/level1.dat", std::string(70000, 'x')},
                                               {"data/empty.txt", ""}});
  offer(1, {package});
  const Release& release = package.release;

  auto view = install_game_task(engine(), "quest");
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->games.size(), 1u);
  EXPECT_EQ(view->games[0].status, "installed");
  EXPECT_EQ(view->lastError, std::nullopt);
  EXPECT_EQ(progress(), (records::DownloadProgress{.gameId = "quest",
                                                   .phase = "complete",
                                                   .received = release.archiveSize,
                                                   .total = release.archiveSize,
                                                   .message = "Installation complete"}));

  // Exactly one entry is expected, so the staging folder must be gone after a success.
  EXPECT_EQ(test_support::folder_names(versions("quest")),
            std::vector<std::string>{release.archiveSha256});
  const fs::path folder = versions("quest") / release.archiveSha256;
  EXPECT_EQ(read_file(folder / "game.exe"), "MZ program");
  EXPECT_EQ(read_file(folder / "data/level1.dat"), std::string(70000, 'x'));
  // This folder stands beside versions and is not the data folder inside the package, which lies
  // under the digest folder.
  EXPECT_TRUE(fs::is_directory(fixture_.root() / "games/quest/data"));
  EXPECT_EQ(fs::file_size(part(release)), release.archiveSize);  // kept after success

  auto approval = approval_record_path(engine(), release);
  ASSERT_TRUE(approval);
  EXPECT_EQ(read_file(*approval), envelope_);
  // A first install has no previous release. The same record is then checked in state.json, so
  // memory and disk must agree.
  EXPECT_EQ(installed("quest"), installed_record(release));
  auto stored = records::parse_persistent_state(read_file(fixture_.root() / "state.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->installed.at("quest"), installed_record(release));

  // The result has to satisfy the later checks as well: the files match the release, and the
  // stored approval covers it.
  auto verified = verify_installed_version(engine(), release);
  EXPECT_TRUE(verified) << verified.error();
  auto approved = check_installed_record(engine(), release);
  EXPECT_TRUE(approved) << approved.error();
}

TEST_F(InstallTest, UpdatesRotateCurrentAndPreviousAndKeepOlderFolders) {
  TestPackage v1 = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  TestPackage v2 = fixture_.make_package("quest", "2.0", {{"game.exe", "two"}});
  TestPackage v3 = fixture_.make_package("quest", "3.0", {{"game.exe", "three"}});
  offer(1, {v1});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  offer(2, {v2});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  // The rotation runs from (1.0, none) to (2.0, 1.0) and then to (3.0, 2.0). Version 1.0 drops out
  // of the record at the third step, while its folder remains.
  EXPECT_EQ(installed("quest"), installed_record(v2.release, v1.release));
  offer(3, {v3});
  // The user had skipped this very release. Asking for the install still works, and the record
  // compared below has no skip left.
  engine().state().lock()->installed["quest"].skippedDigest = v3.release.archiveSha256;
  auto view = install_game_task(engine(), "quest");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(installed("quest"), installed_record(v3.release, v2.release));
  EXPECT_EQ(test_support::folder_names(versions("quest")).size(), 3u);  // v1 stays on disk
  EXPECT_TRUE(view->games[0].canRollback);

  // The same release again: no download, the folder verified and reused, the
  // record kept, the skip cleared.
  engine().state().lock()->installed["quest"].skippedDigest = "f";
  // The count is taken before the repeat, so an unchanged number afterwards proves that the
  // complete partial file was used again.
  const std::size_t requests = package_requests(v3.release);
  auto again = install_game_task(engine(), "quest");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(package_requests(v3.release), requests);
  // Installing the current release again must not rotate, or 3.0 would become its own previous
  // release and the way back to 2.0 would be lost.
  EXPECT_EQ(installed("quest"), installed_record(v3.release, v2.release));
  EXPECT_EQ(test_support::folder_names(versions("quest")).size(), 3u);
}

TEST_F(InstallTest, ReinstallingThePreviousReleaseReusesItsFolder) {
  TestPackage v1 = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  TestPackage v2 = fixture_.make_package("quest", "2.0", {{"game.exe", "two"}});
  offer(1, {v1});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  offer(2, {v2});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  // An older version comes back under a higher sequence. The sequence decides whether a feed is
  // accepted; the version text does not hold it back.
  offer(3, {v1});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  // Current and previous have changed places: 1.0 is current again and 2.0 is kept for going back.
  EXPECT_EQ(installed("quest"), installed_record(v1.release, v2.release));

  // A damaged existing folder is not reused.
  test_support::write_file(versions("quest") / v1.release.archiveSha256 / "game.exe", "bad");
  auto damaged = install_game_task(engine(), "quest");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "Installed files changed or are damaged; reinstall the approved package");
  // After the refusal the staging folder for this digest is still there, and the damaged folder
  // has not been replaced by it.
  EXPECT_TRUE(fs::exists(versions("quest") / (".stage-" + v1.release.archiveSha256)));
}

TEST_F(InstallTest, RefusesBeforeTouchingAnything) {
  // No feed has been offered yet, so there is no catalog to look in.
  auto no_catalog = install_game_task(engine(), "quest");
  ASSERT_FALSE(no_catalog);
  EXPECT_EQ(no_catalog.error(), "Check for approved releases first");

  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  struct Case {
    std::string id;
    std::string message;
  };
  // "Quest" is a valid identifier but differs in case from the offered "quest", so the lookup
  // finds nothing. The last two rows break the identifier rule and get that message instead.
  const Case cases[] = {
      {"other", "No approved package exists for this game"},
      {"Quest", "No approved package exists for this game"},
      {".quest", "Invalid game ID"},
      {"", "Invalid game ID"},
  };
  for (const Case& c : cases) {
    auto refused = install_game_task(engine(), c.id);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.message);
  }
  // Moves 60 days ahead. The catalog in memory was valid when it was accepted, so the install has
  // to test the dates again by itself.
  fixture_.clock().set(fixture_.clock().now() + std::chrono::hours(24 * 60));
  auto expired = install_game_task(engine(), "quest");
  ASSERT_FALSE(expired);
  EXPECT_EQ(
      expired.error(),
      "Release manifest is expired or not yet valid; check the clock or contact the publisher");
  // These refusals come before the pipeline starts, so they show no progress, set no last error
  // and create no folder.
  EXPECT_EQ(progress(), std::nullopt);
  EXPECT_EQ(last_error(), std::nullopt);
  EXPECT_FALSE(fs::exists(fixture_.root() / "games/quest"));
}

TEST_F(InstallTest, ARunningGameBlocksTheInstallAndOneStartedMeanwhileEndsIt) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  {
    // The program runs from a version folder that is not the one to be installed; any version of
    // the game counts as running. The block ends the helper process before the next attempt.
    HelperProcess game(versions("quest") / "old" / "sleep");
    auto refused = install_game_task(engine(), "quest");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Close the game before installing or updating it");
    EXPECT_EQ(progress(), std::nullopt);
  }
  // A game started outside the game's versions folder does not count.
  HelperProcess elsewhere(fixture_.root() / "games/quest/data/sleep");

  // The free-space probe runs inside the pipeline, after the first check.
  std::unique_ptr<HelperProcess> started;
  fixture_.set_free_space_probe([&]() -> Result<std::uint64_t> {
    started = std::make_unique<HelperProcess>(versions("quest") / "old" / "sleep");
    // 2 to the power of 50 bytes, far above any need here, so free space cannot be the reason for
    // the failure.
    return std::uint64_t{1} << 50;
  });
  auto interrupted = install_game_task(engine(), "quest");
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), "The game started during the update. Close it and retry.");
  // Only the folder of the helper program is left, so the interrupted install removed its staging
  // folder and added no version.
  EXPECT_EQ(test_support::folder_names(versions("quest")), std::vector<std::string>{"old"});
  EXPECT_EQ(progress()->phase, "failed");
  EXPECT_EQ(last_error(), interrupted.error());
  EXPECT_FALSE(engine().state().lock()->installed.contains("quest"));
}

TEST_F(InstallTest, FreeSpaceIsCheckedToTheByte) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  // The archive and the unpacked files exist side by side during an install, so both count, plus
  // the margin.
  const std::uint64_t need = package.release.archiveSize + package.release.unpackedSize + kMargin;
  struct Case {
    std::uint64_t free;
    std::string message;
  };
  // The figure is the shortage in whole MiB plus one. One byte short gives 0 + 1 = 1; exactly
  // 1048576 short gives 1 + 1 = 2; 1048577 short also gives 2. Freeing the stated amount is
  // therefore enough.
  const Case cases[] = {
      {need - 1, "Not enough free space. This install needs at least 1 MiB more free space."},
      {need - 1048576, "Not enough free space. This install needs at least 2 MiB more free space."},
      {need - 1048577, "Not enough free space. This install needs at least 2 MiB more free space."},
  };
  for (const Case& c : cases) {
    fixture_.set_free_space(c.free);
    auto refused = install_game_task(engine(), "quest");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_EQ(last_error(), c.message);
  }
  // Bytes already downloaded lower the need.
  test_support::write_file(part(package.release), package.zip.substr(0, 10));
  fixture_.set_free_space(need - 10);
  auto installed_now = install_game_task(engine(), "quest");
  EXPECT_TRUE(installed_now) << installed_now.error();
}

TEST_F(InstallTest, AFailedFreeSpaceProbeHasItsMessage) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  // The probe's own text must appear after the prefix, so the cause stays visible to the user.
  fixture_.set_free_space_probe(
      []() -> Result<std::uint64_t> { return Failure{"Input/output error (os error 5)"}; });
  auto refused = install_game_task(engine(), "quest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot check free disk space: Input/output error (os error 5)");
}

TEST_F(InstallTest, AWrongPackageEmptiesThePartialFile) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  // A complete partial file with other bytes: no download, the digest fails.
  test_support::write_file(part(package.release), std::string(package.release.archiveSize, 'z'));
  auto refused = install_game_task(engine(), "quest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Downloaded package failed SHA-256 verification. Nothing was installed.");
  // Emptying the file matters: if it kept its full size, each retry would skip the download and
  // fail on the same bytes again.
  EXPECT_EQ(fs::file_size(part(package.release)), 0u);
  EXPECT_EQ(progress()->phase, "failed");
  EXPECT_EQ(package_requests(package.release), 0u);

  // The server hands out other bytes of the right size.
  std::string tampered = package.zip;
  // Flips one bit in the middle and leaves the size alone, so only the digest can reveal the
  // change.
  tampered[tampered.size() / 2] ^= 1;
  fixture_.server().serve_bytes(fixture_.archive_path(package.release), tampered);
  auto again = install_game_task(engine(), "quest");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Downloaded package failed SHA-256 verification. Nothing was installed.");
  EXPECT_EQ(fs::file_size(part(package.release)), 0u);
  EXPECT_FALSE(fs::exists(versions("quest") / package.release.archiveSha256));

  // With the true bytes served again, the install succeeds from the emptied file without any
  // cleaning up by hand.
  fixture_.host(package);
  auto installed_now = install_game_task(engine(), "quest");
  EXPECT_TRUE(installed_now) << installed_now.error();
}

TEST_F(InstallTest, ResumesAKeptPartialFileWithARangeRequest) {
  TestPackage package =
      fixture_.make_package("quest", "1.0", {{"game.exe", std::string(5000, 'q')}});
  offer(1, {package});
  // The first 100 bytes are offsets 0 to 99, so the request must start at offset 100. The digest
  // check passes only if the two parts join without a gap or an overlap.
  test_support::write_file(part(package.release), package.zip.substr(0, 100));
  auto view = install_game_task(engine(), "quest");
  ASSERT_TRUE(view) << view.error();
  auto requests = fixture_.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, fixture_.archive_path(package.release));
  EXPECT_EQ(requests.back().header("Range"), "bytes=100-");
}

TEST_F(InstallTest, ACancelDuringTheDownloadPausesAndKeepsTheBytes) {
  // Incompressible data, so the download takes many chunks.
  std::string data(16 << 20, '\0');
  // A xorshift generator with a fixed seed gives the same bytes on each run. The seed must not be
  // zero, because shifts and XOR would then yield zeros forever.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  TestPackage package =
      fixture_.make_package("quest", "1.0", {{"game.exe", data}}, "stable", /*stored=*/true);
  offer(1, {package});
  // Sent in paced pieces, so the download is still running when the cancel comes.
  test_support::ScriptedResponse paced;
  // The body is a little over 16 MiB, at least 256 pieces of 65536 bytes. With 2 ms between them
  // the transfer takes about half a second or more, which leaves time for the cancel.
  paced.body = package.zip;
  paced.piece_size = 65536;
  paced.piece_delay = std::chrono::milliseconds(2);
  fixture_.server().script(fixture_.archive_path(package.release), paced);

  // Waits until bytes have arrived. A cancel sent earlier could be cleared by the start of the
  // install, and the test needs a partial file that is not empty.
  std::thread canceller([&] {
    for (;;) {
      auto current = progress();
      if (current && current->phase == "downloading" && current->received > 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine().request_cancel();
  });
  auto paused = install_game_task(engine(), "quest");
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "Download paused. Resume to continue from the saved bytes.");
  auto record = progress();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, "cancelled");
  EXPECT_EQ(record->message, paused.error());
  EXPECT_EQ(last_error(), paused.error());
  // The reported count must equal the bytes on disk, because the next request starts at that
  // offset.
  EXPECT_EQ(fs::file_size(part(package.release)), record->received);
  EXPECT_LT(record->received, package.release.archiveSize);
  EXPECT_FALSE(fs::exists(versions("quest") / package.release.archiveSha256));

  // The next install clears the request and resumes where the bytes end.
  fixture_.host(package);
  auto resumed = install_game_task(engine(), "quest");
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(fixture_.server().requests().back().header("Range"),
            "bytes=" + std::to_string(record->received) + "-");
  // The 16 MiB come from two separate transfers, so equality shows that they were joined at the
  // right place.
  EXPECT_EQ(read_file(versions("quest") / package.release.archiveSha256 / "game.exe"), data);
}

// Network waits that could last ten minutes, so that only a cancel can end them.
class InstallWithLongWaitsTest : public InstallTest {
 protected:
  // With a short timeout the stalled request could end by itself, and the test would pass or fail
  // for the wrong reason.
  InstallWithLongWaitsTest() : InstallTest(std::chrono::minutes(10)) {}
};

TEST_F(InstallWithLongWaitsTest, ACancelDuringAStalledPackageResponsePausesAtOnce) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "MZ program"}});
  offer(1, {package});
  // Scripted after the offer, and for the archive path alone, so the feed check before it is
  // answered normally.
  test_support::ScriptedResponse stalled;
  stalled.stall_before_head = true;
  fixture_.server().script(fixture_.archive_path(package.release), stalled);

  // The request is out and its answer will never come: only the cancel ends the wait.
  std::thread canceller([&] {
    // The server has recorded the request, so the client is already waiting for the answer when
    // the cancel comes. Progress would not help here, as no bytes ever arrive.
    while (package_requests(package.release) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine().request_cancel();
  });
  auto paused = install_game_task(engine(), "quest");
  canceller.join();
  ASSERT_FALSE(paused);
  // The result carries the cancelled mark besides its text, so callers need not compare messages
  // to tell a pause from a failure.
  EXPECT_TRUE(paused.is_cancelled());
  EXPECT_EQ(paused.error(), "Download paused. Resume to continue from the saved bytes.");
  auto record = progress();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, "cancelled");
  EXPECT_EQ(record->message, paused.error());
  EXPECT_EQ(last_error(), paused.error());
  EXPECT_FALSE(fs::exists(versions("quest") / package.release.archiveSha256));
}

TEST_F(InstallTest, ASecondOperationDuringAnInstallIsRefused) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  // Stays empty if the probe does not run, which the later ASSERT on it would reveal.
  std::optional<Result<records::StateView>> second;
  fixture_.set_free_space_probe([&]() -> Result<std::uint64_t> {
    // Called on the same thread, from inside the first install. It has to be refused at once;
    // waiting for the first operation to end would block forever.
    second = install_game_task(engine(), "quest");
    return std::uint64_t{1} << 50;
  });
  auto first = install_game_task(engine(), "quest");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), "Another launcher operation is in progress");
  // The refused call leaves no error behind, and the first install completes undisturbed.
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(InstallTest, RepairModeWritesNoApprovalAndKeepsTheInstalledRecord) {
  TestPackage package = fixture_.make_package("quest", "1.0", {{"game.exe", "one"}});
  offer(1, {package});
  ASSERT_TRUE(install_game_task(engine(), "quest"));
  const records::Installed before = installed("quest");
  auto approval = approval_record_path(engine(), package.release);
  ASSERT_TRUE(approval);
  // Removed so that a newly written approval would be noticed; an existing file would hide it.
  fs::remove(*approval);

  // Whatever the swap answers, the repair leaves the record and approvals alone.
  (void)run_install_pipeline(engine(), package.release, envelope_, PipelineMode::kRepair);
  EXPECT_FALSE(fs::exists(*approval));
  EXPECT_EQ(installed("quest"), before);
}

}  // namespace
}  // namespace vantmoor::engine
