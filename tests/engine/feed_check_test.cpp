/*
 * Exercises check_updates_task and restore_cached_catalog against a local test server, a settable
 * clock and a temporary data root. A test publishes or scripts a feed response, runs the check,
 * then compares four places that have to agree: the cache file of the channel, state.json, the
 * locked in-memory state and the locked ui state. The accepted sequence number per channel ties
 * them together, since a later feed or a cached one is measured against it. Failure tests look at
 * which of these places moved and which kept their former content.
 */
#include "engine/feed_check.h"

#include <gtest/gtest.h>

#include "platform/fault_point.h"
#include "records/record_io.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using records::Release;
using test_support::InstallFixture;
using test_support::read_file;

// gtest builds a fresh object per test, so each test starts with its own fixture_ and its own
// engine, and no sequence number or cache file carries over from another test.
class FeedCheckTest : public ::testing::Test {
 protected:
  // Only the release record of the package is kept. The archive itself is not hosted here, because
  // a feed check reads the feed and leaves the package alone.
  FeedCheckTest() { game_ = fixture_.make_package("game", "1.0", {{"game.exe", "MZ"}}).release; }

  // Reads the raw bytes from disk, so a comparison with the published envelope shows that the feed
  // was stored as received and not written out again from parsed data.
  std::string cache(const std::string& channel = "stable") {
    return read_file(storage::catalog_file_path(fixture_.root(), channel));
  }
  // Uses find instead of operator[], so that asking about an unknown channel does not insert a
  // zero entry into the very map under test. A missing entry comes back as nullopt, distinct from
  // a recorded sequence 0.
  std::optional<std::uint64_t> highest(const std::string& channel) {
    auto state = fixture_.engine().state().lock();
    auto found = state->highestSequences.find(channel);
    if (found == state->highestSequences.end())
      return std::nullopt;
    return found->second;
  }
  // Returns a copy, taken while the temporary from lock() lives, so the caller holds no lock when
  // it runs the next check.
  std::optional<std::string> last_error() { return fixture_.engine().ui().lock()->last_error; }
  void select_channel(const std::string& channel) {
    fixture_.engine().state().lock()->settings.channel = channel;
  }

  InstallFixture fixture_;
  Release game_;
};

TEST_F(FeedCheckTest, AcceptsASignedFeedAndKeepsItsExactBytes) {
  // publish returns the signed text it serves, which is the reference for the byte comparisons
  // below.
  const std::string envelope = fixture_.publish("stable", 5, {game_});
  auto view = check_updates_task(fixture_.engine());
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->games.size(), 1u);
  EXPECT_EQ(view->games[0].id, "game");
  EXPECT_EQ(view->games[0].status, "not-installed");
  EXPECT_EQ(view->lastCheck, "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(view->lastError, std::nullopt);

  EXPECT_EQ(cache(), envelope);
  EXPECT_EQ(highest("stable"), 5u);
  // The sequence has to reach the disk as well as memory, or the protection against older feeds
  // would end with the process.
  auto stored = records::parse_persistent_state(read_file(fixture_.root() / "state.json"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->highestSequences.at("stable"), 5u);
  auto ui = fixture_.engine().ui().lock();
  ASSERT_TRUE(ui->catalog);
  EXPECT_EQ(ui->catalog->envelope, envelope);
  EXPECT_EQ(ui->catalog->manifest.sequence, 5u);
  // The request carried the channel in place of its placeholder and the user agent.
  auto requests = fixture_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/distribution/stable/feed.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "VantmoorGames/0.2.7");
}

TEST_F(FeedCheckTest, RefusesAnOlderSequencePerChannel) {
  fixture_.publish("stable", 5, {game_});
  ASSERT_TRUE(check_updates_task(fixture_.engine()));
  const std::string accepted = cache();

  // Moves the clock by 90 seconds so that a refused check which wrongly updated last_check would
  // show 00:01:30 instead of 00:00:00.
  fixture_.clock().set(fixture_.clock().now() + std::chrono::seconds(90));
  fixture_.publish("stable", 4, {game_});
  auto older = check_updates_task(fixture_.engine());
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(),
            "An older manifest was rejected. Publisher rollback must use a new sequence.");
  EXPECT_EQ(last_error(), older.error());
  EXPECT_EQ(cache(), accepted);
  EXPECT_EQ(highest("stable"), 5u);
  {
    auto ui = fixture_.engine().ui().lock();
    EXPECT_EQ(ui->catalog->envelope, accepted);
    EXPECT_EQ(ui->last_check, "2030-01-01T00:00:00+00:00");  // the successful check's time
  }

  // An equal sequence is accepted: 5 is not below the recorded 5. The cache then holds the newly
  // published text, which is why the result is compared with this envelope and not with the first
  // one.
  const std::string again = fixture_.publish("stable", 5, {game_});
  // Adds a fraction to the 90 seconds already passed, giving 00:01:30.123456700. The expected text
  // keeps all nine digits, trailing zeros included.
  fixture_.clock().set(fixture_.clock().now() + std::chrono::nanoseconds(123456700));
  auto same = check_updates_task(fixture_.engine());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->lastError, std::nullopt);
  EXPECT_EQ(same->lastCheck, "2030-01-01T00:01:30.123456700+00:00");
  EXPECT_EQ(cache(), again);

  // Another channel is compared only with its own entry.
  select_channel("experimental");
  Release experimental =
      fixture_.make_package("game", "1.1", {{"game.exe", "MZ2"}}, "experimental").release;
  // Sequence 1 would be refused if it were measured against the 5 of the stable channel. Its
  // acceptance shows that the two entries are separate, and the stable one must still read 5
  // afterwards.
  fixture_.publish("experimental", 1, {experimental});
  ASSERT_TRUE(check_updates_task(fixture_.engine()));
  EXPECT_EQ(highest("experimental"), 1u);
  EXPECT_EQ(highest("stable"), 5u);
}

// Builds one scripted answer. A declared_length that differs from the body size simulates a broken
// transfer: response(200, "{", 100) announces 100 bytes and delivers one.
test_support::ScriptedResponse response(
    int status, std::string body = "",
    std::optional<std::uint64_t> declared_length = std::nullopt) {
  test_support::ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.declared_length = declared_length;
  return response;
}

TEST_F(FeedCheckTest, EachFailureHasItsMessageAndOnlyLaterOnesBecomeTheLastError) {
  // A marker value. While it stays, the failure did not touch the last error; once a check gets as
  // far as the request, its message replaces the marker.
  fixture_.engine().ui().lock()->last_error = "earlier";
  fixture_.engine().state().lock()->settings.releaseEndpoint = "";
  auto empty = check_updates_task(fixture_.engine());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Set the approved release manifest URL in Settings first");
  EXPECT_EQ(last_error(), "earlier");

  // A filled but unacceptable address is refused before any request, so like the empty one it
  // leaves the marker in place.
  fixture_.engine().state().lock()->settings.releaseEndpoint = "ftp://127.0.0.1/feed.json";
  auto refused = check_updates_task(fixture_.engine());
  ASSERT_FALSE(refused);
  EXPECT_EQ(last_error(), "earlier");

  struct Case {
    test_support::ScriptedResponse response;
    std::string message;
  };
  // Signed by the same fixture as a good feed, but for another channel. Served under the stable
  // path, it gets as far as the channel comparison, so that rule is what refuses it.
  const std::string wrong_channel = fixture_.sign(
      "experimental", 1,
      {fixture_.make_package("game", "1", {{"game.exe", "x"}}, "experimental").release});
  // Each row stops at a different point. 404 and 503 share one message. 204 counts as a success
  // status, so its empty body fails later, as an envelope. The 8388609 bytes are one more than the
  // limit of 8388608.
  const Case cases[] = {
      {response(404), "Release endpoint returned an error"},
      {response(503), "Release endpoint returned an error"},
      {response(204), "Invalid signed manifest envelope"},
      {response(200, std::string(8388609, ' ')), "Release manifest is too large"},
      {response(200, wrong_channel), "Manifest does not match the selected channel"},
      {response(200, "{", 100), "Release manifest download was interrupted"},
  };
  // The placeholder sits in the middle of a different path here, so the scripted address
  // /feeds/stable/current/feed.json is reached only if the channel is substituted wherever it
  // stands in the setting.
  fixture_.engine().state().lock()->settings.releaseEndpoint =
      fixture_.origin() + "/feeds/{channel}/current/feed.json";
  for (const Case& c : cases) {
    fixture_.server().script("/feeds/stable/current/feed.json", c.response);
    auto failed = check_updates_task(fixture_.engine());
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error(), c.message);
    EXPECT_EQ(last_error(), c.message);
  }
  // After all the refusals nothing was accepted: no cache file, no saved state and no catalog in
  // memory.
  EXPECT_FALSE(fs::exists(storage::catalog_file_path(fixture_.root(), "stable")));
  EXPECT_FALSE(fs::exists(fixture_.root() / "state.json"));
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  // Nothing is expected to listen on port 1 of the local machine, so the connection itself fails
  // and the message differs from that of an error status.
  fixture_.engine().state().lock()->settings.releaseEndpoint =
      "https://127.0.0.1:1/distribution/{channel}/feed.json";
  auto unreachable = check_updates_task(fixture_.engine());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Unable to contact the release endpoint");
}

TEST_F(FeedCheckTest, AFailedStateSaveKeepsTheFormerStateButTheNewCacheFile) {
  fixture_.publish("stable", 5, {game_});
  ASSERT_TRUE(check_updates_task(fixture_.engine()));
  const std::string state_before = read_file(fixture_.root() / "state.json");

  // A folder where the state's temporary file goes makes the save fail.
  fs::create_directory(storage::temporary_path_for(fixture_.root() / "state.json"));
  // The cache file is written before the state is saved, so sequence 6 reaches the cache although
  // the save fails. Memory and state.json both stay at 5. The cached 6 is not below 5, so the
  // mismatch does not break the sequence rule.
  const std::string newer = fixture_.publish("stable", 6, {game_});
  auto failed = check_updates_task(fixture_.engine());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Cannot write launcher state: ")) << failed.error();
  EXPECT_EQ(last_error(), failed.error());
  EXPECT_EQ(cache(), newer);
  EXPECT_EQ(read_file(fixture_.root() / "state.json"), state_before);
  EXPECT_EQ(highest("stable"), 5u);
  EXPECT_EQ(fixture_.engine().ui().lock()->catalog->manifest.sequence, 5u);
}

#ifdef VANTMOOR_TESTING
TEST_F(FeedCheckTest, ACacheFileWhoseFolderSyncFailedFailsTheCheckAndChangesNothing) {
  // The first folder sync after arming is the one after the cache file's
  // rename; the state save's sync would succeed and say nothing of it.
  auto check_with_failing_cache_sync = [&] {
    platform::arm_fault_point("fs.sync_directory", platform::FaultAction::kFailOnce);
    auto failed = check_updates_task(fixture_.engine());
    platform::disarm_fault_points();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot commit launcher state: Input/output error (os error 5)");
    EXPECT_EQ(last_error(), failed.error());
  };

  // A first check: no cache file stays, and nothing is accepted.
  fixture_.publish("stable", 5, {game_});
  check_with_failing_cache_sync();
  EXPECT_FALSE(fs::exists(storage::catalog_file_path(fixture_.root(), "stable")));
  EXPECT_FALSE(fs::exists(fixture_.root() / "state.json"));
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  // A later one: the former cache, state and catalog stay.
  const std::string former = fixture_.publish("stable", 5, {game_});
  ASSERT_TRUE(check_updates_task(fixture_.engine()));
  const std::string state_before = read_file(fixture_.root() / "state.json");
  fixture_.publish("stable", 6, {game_});
  check_with_failing_cache_sync();
  EXPECT_EQ(cache(), former);
  EXPECT_EQ(read_file(fixture_.root() / "state.json"), state_before);
  EXPECT_EQ(highest("stable"), 5u);
  EXPECT_EQ(fixture_.engine().ui().lock()->catalog->manifest.sequence, 5u);
}
#endif

TEST_F(FeedCheckTest, ABodyOfExactlyTheLimitReachesTheVerification) {
  // White space after the document keeps it valid JSON up to the limit.
  std::string envelope = fixture_.sign("stable", 1, {game_});
  // 8388608 is 8 * 1024 * 1024, the largest size accepted; one byte more is refused in the failure
  // table above. The cache must hold the padding too, as the bytes are stored unchanged.
  envelope.resize(8388608, ' ');
  fixture_.server().serve_bytes("/distribution/stable/feed.json", envelope);
  auto view = check_updates_task(fixture_.engine());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(cache(), envelope);
}

TEST_F(FeedCheckTest, RestoresTheCachedCatalogOnlyWhileItStillVerifies) {
  // The file is written directly, without a check, so each step below controls the cached text and
  // the recorded sequence separately.
  const fs::path file = storage::catalog_file_path(fixture_.root(), "stable");
  restore_cached_catalog(fixture_.engine());  // absent: nothing
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  const std::string valid = fixture_.sign("stable", 3, {game_});
  test_support::write_file(file, valid);
  fixture_.engine().state().lock()->highestSequences["stable"] = 4;
  restore_cached_catalog(fixture_.engine());  // below the accepted sequence
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  // With the recorded sequence equal to the cached 3, the sequence rule no longer refuses, which
  // leaves the expiry as the reason in the next step.
  fixture_.engine().state().lock()->highestSequences["stable"] = 3;
  // The expiry equals the starting time of the clock. The catalog is refused, so the end of the
  // validity period is exclusive.
  test_support::write_file(file, fixture_.sign("stable", 3, {game_}, "2030-01-01T00:00:00Z"));
  restore_cached_catalog(fixture_.engine());  // expired at this instant
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  test_support::write_file(file, "damaged");
  restore_cached_catalog(fixture_.engine());
  EXPECT_FALSE(fixture_.engine().ui().lock()->catalog);

  // The same text that was refused while 4 was recorded is now restored with 3. The refusals
  // before it left the file usable and the engine able to try again.
  test_support::write_file(file, valid);
  restore_cached_catalog(fixture_.engine());
  auto ui = fixture_.engine().ui().lock();
  ASSERT_TRUE(ui->catalog);
  EXPECT_EQ(ui->catalog->envelope, valid);
  // Restoring is not a check: it sets no check time, and the earlier refusals left no error for
  // the user.
  EXPECT_EQ(ui->last_check, std::nullopt);
  EXPECT_EQ(ui->last_error, std::nullopt);
}

}  // namespace
}  // namespace vantmoor::engine
