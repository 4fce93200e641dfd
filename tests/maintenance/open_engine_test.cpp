/*
 * Starts an engine on temporary data roots prepared in different ways, and checks the error text,
 * what is left on disk and whether the lock can be taken again. Most tests go through the local
 * `open` wrapper, which fills in a valid key and test services, so a test varies only what it is
 * about. An engine that opened keeps the root locked while it lives, so a second start on the same
 * folder has to wait until the first engine or its process is gone. The endpoint rules are also
 * tested without a data root, by calling migrate_endpoints on a plain Settings value.
 */
#include "maintenance/open_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/migrate_endpoints.h"
#include "platform/fs/data_root_lock.h"
#include "records/record_io.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The key `open` uses by default. It has to be a valid one, because the key is checked before the
// lock and a bad text would hide whatever a test is after.
const std::string kKey = test_support::release_key_text(engine::ReleaseKey{});
const std::string kLinkRefused(storage::LINK_REFUSED_MESSAGE);
const std::string kLocked = "Another Vantmoor Games instance is using this data folder";
// 8 * 1024 * 1024 bytes. The limit is inclusive: a state.json of exactly this size still opens.
constexpr std::size_t kLimit = 8388608;

// Default arguments are evaluated at every call, so test_services() runs anew for each open that
// passes no services of its own.
Result<std::shared_ptr<engine::Engine>> open(
    const fs::path& root, const std::string& key = kKey,
    engine::EngineServices services = test_support::test_services()) {
  return open_engine(root, key, std::move(services));
}

// The lock is free again: another holder gets it at once.
bool lock_is_free(const fs::path& root) {
  // Works as a probe inside one process because the lock is refused to a second holder there too,
  // not just to another process. A lock file that cannot be opened also counts as not free.
  auto lock = platform::DataRootLock::open(storage::lock_file_path(root));
  return lock && lock->try_lock();
}

std::string serialized(const records::PersistentState& state) {
  std::string bytes;
  records::serialize_persistent_state(state, bytes);
  return bytes;
}

// A valid state.json padded with an undeclared key to exactly `size` bytes.
std::string state_of_size(std::size_t size) {
  // The result stays valid JSON with the fresh state's own keys, so a test using it is decided by
  // size and not by content.
  std::string bytes = serialized(test_support::fresh_state());
  bytes.pop_back();  // the closing brace
  bytes += ",\"padding\":\"";
  // The 2 leaves room for the closing quote and brace. With 300 bytes so far and a size of 1000,
  // 698 letters are added: 300 + 698 + 2 = 1000. A size below bytes.size() + 2 would wrap around,
  // as the subtraction is unsigned.
  bytes += std::string(size - bytes.size() - 2, 'p');
  bytes += "\"}";
  return bytes;
}

// Reads what a child process wrote until it closes its end.
std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // The end comes only when every copy of the write end is closed, so after a fork the parent has
  // to close its own copy before calling this, or it would wait forever. A read error ends the
  // loop as well.
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

TEST(OpenEngine, RefusesARelativeRootOrALinkOnTheWay) {
  TempDir temp;
  auto relative = open("vantmoor-relative-root/data");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Launcher data directory must be absolute");
  EXPECT_FALSE(fs::exists("vantmoor-relative-root"));

  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  // `data` does not exist yet, so an open that followed the link would have to create it inside
  // `real`. That `real` stays empty shows that nothing was made through the link.
  auto through_link = open(temp / "link" / "data");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), kLinkRefused);
  EXPECT_TRUE(through_link.failure().is_link_refused());
  EXPECT_TRUE(fs::is_empty(temp / "real"));

  // A fixed folder that is a link: refused after the lock, which is released.
  fs::create_directories(temp / "root");
  fs::create_directory_symlink(temp / "real", temp / "root" / "games");
  auto linked_games = open(temp / "root");
  ASSERT_FALSE(linked_games);
  EXPECT_EQ(linked_games.error(), kLinkRefused);
  EXPECT_TRUE(linked_games.failure().is_link_refused());
  EXPECT_TRUE(lock_is_free(temp / "root"));
  EXPECT_TRUE(fs::is_empty(temp / "real"));

  // A fixed folder that cannot be created: the system's text; the folders
  // made before it stay, the lock is released.
  write_file(temp / "other" / "downloads", "a file");
  // `downloads` is taken by a plain file. That `games` exists afterwards and `approvals` does not
  // pins the order in which the fixed folders are made: games, downloads, approvals.
  auto blocked = open(temp / "other");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_directory(temp / "other" / "games"));
  EXPECT_FALSE(fs::exists(temp / "other" / "approvals"));
  EXPECT_TRUE(lock_is_free(temp / "other"));
}

TEST(OpenEngine, CreatesAMissingRootAndWritesNoStateOnAFirstStart) {
  TempDir temp;
  const fs::path root = temp / "a" / "b" / "root";
  // The extra "." and the trailing separator must not survive: data_root() is compared with the
  // canonical path.
  auto opened = open(root / "." / "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->data_root(), fs::canonical(root));
  EXPECT_EQ(test_support::folder_names(root),
            (std::vector<std::string>{"approvals", "downloads", "games", "launcher.lock"}));
  EXPECT_EQ(fs::file_size(root / "launcher.lock"), 0u);
  // The fresh state exists in memory only; the folder listing above has no state.json.
  EXPECT_EQ(*(*opened)->state().lock(), test_support::fresh_state());
  EXPECT_EQ(*(*opened)->ui().lock(), engine::UiState{});

  // Spelled differently but leading to the same folder, so the lock must follow the folder and not
  // the text of its path.
  auto canonical = open(temp / "a" / ".." / "a" / "b" / "root");
  ASSERT_FALSE(canonical);  // the same folder, still locked by the first engine
  EXPECT_EQ(canonical.error(), kLocked);
  // Destroys the only engine on this root, which gives up the lock; the same call then succeeds.
  opened->reset();
  canonical = open(temp / "a" / ".." / "a" / "b" / "root");
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_EQ((*canonical)->data_root(), fs::canonical(root));
}

TEST(OpenEngine, ReleaseKeyTexts) {
  const std::string key = test_support::release_key_text(engine::ReleaseKey{});
  // 32 bytes in base64 are ten groups of 3 bytes (40 characters) and 2 bytes left over, written as
  // 3 characters and one "=". The edited texts below count on this layout.
  ASSERT_EQ(key.size(), 44u);
  struct Case {
    std::string text;
    std::optional<std::string> message;
  };
  // Whitespace around the key is ignored. A text that is no strict base64 gets the first message:
  // without its "=", with foreign characters, or with "B" as the last digit, which sets a bit that
  // belongs to no byte. Well-formed base64 of another length gets the second: 40 + 4 characters
  // with "==" give 30 + 1 = 31 bytes, 44 without padding give 33.
  const std::vector<Case> cases = {
      {" \n\t" + key + "\r\n ", std::nullopt},
      {key.substr(0, 43), "Invalid bundled release key"},
      {"not base64!", "Invalid bundled release key"},
      {key.substr(0, 42) + "B=", "Invalid bundled release key"},               // leftover bits
      {std::string(40, 'A') + "AA==", "Release public key must be 32 bytes"},  // 31 bytes
      {std::string(44, 'A'), "Release public key must be 32 bytes"},           // 33 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir temp;
    auto opened = open(temp.path(), c.text);
    if (!c.message) {
      EXPECT_TRUE(opened);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), *c.message);
    EXPECT_FALSE(fs::exists(temp / "launcher.lock"));  // the key is checked before the lock
  }
}

// A second launcher process holds the data root: the open is refused at once,
// and accepted again once that process was killed.
TEST(OpenEngine, AnotherProcessHoldingTheLockIsRefusedAtOnceUntilItDies) {
  TempDir temp;
  // The child writes only after its open has returned, so once the parent has read "held" the lock
  // is known to be taken and no sleep is needed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    // Stays in scope while the child pauses, which keeps the lock held. SIGKILL then ends the
    // child without running a destructor, so it is the system that frees the lock.
    auto opened = open(temp.path());
    (void)!::write(ready[1], opened ? "held" : "fail", 4);
    ::close(ready[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  ASSERT_EQ(read_all(ready[0]), "held");

  auto refused = open(temp.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLocked);

  ::kill(holder, SIGKILL);
  int status = 0;
  // Waiting comes before the next open: kill() only sends the signal, and until the child is
  // really gone its lock could still be held.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto accepted = open(temp.path());
  EXPECT_TRUE(accepted) << accepted.error();
}

// A state.json in the data root, what the open answers, and that a refused
// open never changes the file and releases the lock.
TEST(OpenEngine, StateFileTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> message;  // none: the open succeeds
  };
  const std::string damaged =
      "Launcher state is damaged. Keep state.json and your game data for recovery.";
  const std::string too_large = "Launcher state exceeds its safety limit";
  // The padded rows hold valid states, so 8388608 bytes open and 8388609 do not. An empty file is
  // not taken for a missing one: without state.json a fresh state is used, with an empty one the
  // open stops.
  const std::vector<Case> cases = {
      {"exactly the limit", state_of_size(kLimit), std::nullopt},
      {"one byte over the limit", state_of_size(kLimit + 1), too_large},
      {"four times the limit", state_of_size(4 * kLimit), too_large},
      {"an empty object", "{}", damaged},
      {"trailing bytes", serialized(test_support::fresh_state()) + "x", damaged},
      {"two documents", serialized(test_support::fresh_state()) + "{}", damaged},
      {"an empty file", "", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    write_file(temp / "state.json", c.bytes);
    auto opened = open(temp.path());
    // Checked before the branch, so it covers the accepted row too: opening a good state does not
    // rewrite it, and the undeclared padding key stays.
    EXPECT_EQ(read_file(temp / "state.json"), c.bytes);
    if (!c.message) {
      EXPECT_TRUE(opened) << opened.error();
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), *c.message);
    EXPECT_TRUE(lock_is_free(temp.path()));
  }
}

// A sparse 4 GiB state.json: refused after at most the limit and one byte
// were read, never held whole in memory.
TEST(OpenEngine, AHugeStateFileIsRefusedByItsSizeLimit) {
  TempDir temp;
  write_file(temp / "state.json", "{");
  // Growing the file leaves a hole, so it takes up hardly any disk space. The shift needs the wide
  // type, since 4 << 30 does not fit in an int.
  fs::resize_file(temp / "state.json", std::uintmax_t{4} << 30);
  auto opened = open(temp.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Launcher state exceeds its safety limit");
  EXPECT_EQ(fs::file_size(temp / "state.json"), std::uintmax_t{4} << 30);
}

TEST(OpenEngine, AStateFileThatIsNoRegularFileStopsTheOpen) {
  TempDir folder;
  fs::create_directory(folder / "state.json");
  auto is_folder = open(folder.path());
  ASSERT_FALSE(is_folder);
  EXPECT_EQ(is_folder.error(), "Is a directory (os error 21)");

  TempDir fifo;
  // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
  // here, so a blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((fifo / "state.json").c_str(), 0600), 0);
  auto is_fifo = open(fifo.path());  // never waits for a writer
  ASSERT_FALSE(is_fifo);
  EXPECT_EQ(is_fifo.error(), "Invalid argument (os error 22)");
  EXPECT_TRUE(lock_is_free(fifo.path()));
}

// Opened by a child process running as an unprivileged user, for whom
// state.json is unreadable: the open ends with the system's text, and no
// fresh state could ever be saved over the player's records.
TEST(OpenEngine, AStateFileTheLauncherMayNotReadStopsTheOpen) {
  TempDir temp;
  const std::string stored = serialized(test_support::fresh_state());
  write_file(temp / "state.json", stored);
  // The result is a temporary, so this engine is gone again after the statement and the child does
  // not run into its lock.
  ASSERT_TRUE(open(temp.path()));  // makes the fixed folders and the lock file
  // The modes let the unprivileged child enter the root and use the lock file, so that state.json
  // is the one thing it is denied.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((temp / "launcher.lock").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((temp / "state.json").c_str(), 0), 0);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group goes first, because after setuid the process may no longer change it. Both calls
    // need a privileged test run; otherwise the child exits with 3 and the status check below
    // fails.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    auto opened = open(temp.path());
    const std::string answer = opened ? "opened" : opened.error();
    (void)!::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  const std::string answer = read_all(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  ASSERT_EQ(::chmod((temp / "state.json").c_str(), 0644), 0);
  EXPECT_EQ(read_file(temp / "state.json"), stored);
}

TEST(OpenEngine, ALegacyOrEmptyEndpointIsMigratedAndSavedACustomOneStays) {
  const records::Settings packaged = records::default_settings();
  TempDir legacy;
  records::PersistentState old = test_support::fresh_state();
  old.settings.releaseEndpoint = std::string(LEGACY_ENDPOINT_BASE) + "/catalog/stable.json";
  old.settings.launcherUpdateEndpoint = "";
  write_file(legacy / "state.json", serialized(old));
  auto migrated = open(legacy.path());
  ASSERT_TRUE(migrated) << migrated.error();
  // Copied out, because the guard returned by lock() is a temporary that ends with this statement.
  const records::Settings settings = (*migrated)->state().lock()->settings;
  EXPECT_EQ(settings.releaseEndpoint, packaged.releaseEndpoint);
  EXPECT_EQ(settings.launcherUpdateEndpoint, packaged.launcherUpdateEndpoint);
  // Memory and disk must agree: the replaced endpoints were saved during the open, not just used
  // for this run.
  EXPECT_EQ(read_file(legacy / "state.json"), serialized(*(*migrated)->state().lock()));

  TempDir custom;
  records::PersistentState kept = test_support::fresh_state();
  kept.settings.releaseEndpoint = "https://mirror.example/feeds/{channel}.json";
  kept.settings.launcherUpdateEndpoint = "https://mirror.example/launcher.json";
  const std::string bytes = serialized(kept);
  write_file(custom / "state.json", bytes);
  auto unchanged = open(custom.path());
  ASSERT_TRUE(unchanged) << unchanged.error();
  // The settings are compared whole, so the "{channel}" placeholder must also come through
  // unexpanded.
  EXPECT_EQ((*unchanged)->state().lock()->settings, kept.settings);
  EXPECT_EQ(
      test_support::folder_names(custom.path()),
      (std::vector<std::string>{"approvals", "downloads", "games", "launcher.lock", "state.json"}));
}

TEST(OpenEngine, StoredSettingsThatNoLongerValidateStopTheOpen) {
  TempDir temp;
  records::PersistentState stored = test_support::fresh_state();
  // The file itself is well formed, so the open gets past reading it and stops with the message of
  // the settings check, not with the one for a damaged state.
  stored.settings.channel = "nightly";
  const std::string bytes = serialized(stored);
  write_file(temp / "state.json", bytes);
  auto opened = open(temp.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Choose Stable or Experimental");
  EXPECT_EQ(read_file(temp / "state.json"), bytes);
  EXPECT_TRUE(lock_is_free(temp.path()));
}

TEST(MigrateEndpoints, PackagedDefaultsMustBeHttpsReleaseAddresses) {
  struct Case {
    std::string release;
    std::string launcher_update;
    std::string message;
  };
  const std::string https = "Packaged release and launcher-update defaults must use HTTPS";
  // Plain http is refused even for a loopback address, and in either of the two defaults. The last
  // row has the right scheme but an unclosed bracket in its host, hence another message.
  const std::vector<Case> cases = {
      {"http://127.0.0.1/distribution/{channel}/feed.json", "", https},
      {"", "http://127.0.0.1/launcher.json", https},
      {"https://[::1/feed.json", "", "Release URL is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release + c.launcher_update);
    records::Settings settings = test_support::fresh_state().settings;
    // An empty endpoint is one that would be replaced, so comparing with `before` shows that a
    // refusal comes without a partial change.
    settings.releaseEndpoint.clear();
    const records::Settings before = settings;
    auto refused = migrate_endpoints(settings, c.release, c.launcher_update);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_EQ(settings, before);
  }
  // Empty packaged defaults replace nothing; the packaged template keeps its "{channel}".
  records::Settings settings = test_support::fresh_state().settings;
  settings.releaseEndpoint.clear();
  auto unchanged = migrate_endpoints(settings, "", "");
  ASSERT_TRUE(unchanged);
  // Two answers in one: the Result says that the defaults were acceptable, the bool inside it
  // whether any setting was replaced.
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(settings.releaseEndpoint, "");
  auto changed = migrate_endpoints(settings, "https://a.example/{channel}.json", "");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(settings.releaseEndpoint, "https://a.example/{channel}.json");
}

}  // namespace
}  // namespace vantmoor::maintenance
