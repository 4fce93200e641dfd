/*
 * Sets up games through the engine's own tasks, then lets a test run one more operation and
 * compare the result. Construction makes the packages, offers them and installs them; offer() has
 * to come before an install, because it publishes the feed and makes the engine check it. The path
 * helpers build on each other from the data root and do not look at the disk, while installed()
 * asks the engine's state and state_bytes() and leftovers() read the disk. A failed setup step
 * ends the process, whereas run_on_quest() hands its error back.
 */
#include "support/installed_game_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "maintenance/repair_game.h"
#include "maintenance/rollback_game.h"
#include "maintenance/uninstall_game.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"

namespace vantmoor::test_support {

namespace fs = std::filesystem;

namespace {

// Bytes that deflate cannot shrink, so the package's download takes several
// chunks and its extraction several writes.
std::string incompressible(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The top byte is taken
    // because the low bits of such a sequence repeat after short periods. Seed 1 gives x =
    // 1015568748, whose top byte is 60.
    x = x * 1664525u + 1013904223u;
    byte = static_cast<char>(x >> 24);
  }
  return bytes;
}

void must_succeed(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "installed game fixture: %s failed\n", what.c_str());
    // Unlike an assert, this also stops a build with NDEBUG.
    std::abort();
  }
}

}  // namespace

std::string InstalledGameFixture::save_bytes() {
  // The length is explicit because the text holds a zero byte, where the constructor without a
  // length would stop: 5 + 1 + 1 + 9 = 16 bytes.
  return std::string("slot1\0\xff progress", 16);
}

InstalledGameFixture::InstalledGameFixture(bool update_quest) {
  quest_v1 = fixture_.make_package("quest", "1.0",
                                   {{"quest.exe", "MZ quest one"},
                                    {"assets/world.pak", incompressible(1200000, 1)},
                                    {"assets/music.ogg", incompressible(300000, 2)},
                                    {"readme.txt", "first release"}});
  quest_v2 = fixture_.make_package("quest", "2.0",
                                   {{"quest.exe", "MZ quest two"},
                                    {"assets/world.pak", incompressible(1200000, 3)},
                                    {"assets/music.ogg", incompressible(300000, 4)},
                                    {"readme.txt", "second release"}});
  ember = fixture_.make_package("ember", "1.0", {{"ember.exe", "MZ ember"}});
  offer(1, {quest_v1, ember});
  for (const char* id : {"quest", "ember"}) {
    auto done = engine::install_game_task(engine(), id);
    must_succeed(done.ok(), std::string("install ") + id);
  }
  // Written between the install and the update, so the update runs with a save already in place.
  write_file(save_file(), save_bytes());
  if (update_quest) {
    offer(2, {quest_v2, ember});
    must_succeed(engine::install_game_task(engine(), "quest").ok(), "update quest");
  }
}

void InstalledGameFixture::offer(std::uint64_t sequence, const std::vector<TestPackage>& packages) {
  std::vector<records::Release> games;
  for (const TestPackage& package : packages) {
    // Each archive is hosted before the feed that names it is published.
    fixture_.host(package);
    games.push_back(package.release);
  }
  fixture_.publish("stable", sequence, games);
  must_succeed(engine::check_updates_task(engine()).ok(), "check for updates");
}

std::optional<records::Installed> InstalledGameFixture::installed(const std::string& id) {
  auto state = engine().state().lock();
  auto found = state->installed.find(id);
  if (found == state->installed.end())
    return std::nullopt;
  // The record is copied out before `state` gives up the lock, so the caller holds no reference
  // into shared state.
  return found->second;
}

fs::path InstalledGameFixture::game(const std::string& id) const {
  return root() / "games" / id;
}

fs::path InstalledGameFixture::versions(const std::string& id) const {
  return game(id) / "versions";
}

fs::path InstalledGameFixture::version(const std::string& id,
                                       const records::Release& release) const {
  // The folder is named by the archive's hash, not by "1.0" or "2.0", so two releases of a game
  // sit side by side.
  return versions(id) / release.archiveSha256;
}

fs::path InstalledGameFixture::save_file() const {
  return game("quest") / "data" / "save.dat";
}

fs::path InstalledGameFixture::repair_target() const {
  return version("quest", quest_v2.release) / "readme.txt";
}

std::string InstalledGameFixture::state_bytes() const {
  return read_file(root() / "state.json");
}

std::vector<std::string> InstalledGameFixture::leftovers() const {
  std::vector<std::string> found;
  for (const auto& game_entry : fs::directory_iterator(root() / "games")) {
    const fs::path game_path = game_entry.path();
    // Looked for before the check of `versions`, which may be absent. symlink_status does not
    // follow links, so a dangling link is reported too.
    if (fs::exists(fs::symlink_status(game_path / ".uninstall-versions")))
      found.push_back(fs::relative(game_path / ".uninstall-versions", root()).string());
    if (!fs::is_directory(fs::symlink_status(game_path / "versions")))
      continue;
    for (const auto& entry : fs::directory_iterator(game_path / "versions")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".stage-") || name.starts_with(".repair-"))
        found.push_back(fs::relative(entry.path(), root()).string());
    }
  }
  return found;
}

// Returns an optional so that a test can compare it directly with what installed() returns.
std::optional<records::Installed> installed_record(const records::Release& current,
                                                   std::optional<records::Release> previous) {
  records::Installed installed;
  installed.current = current;
  installed.previous = std::move(previous);
  return installed;
}

Result<void> InstalledGameFixture::run_on_quest(QuestOperation operation) {
  switch (operation) {
    case QuestOperation::kInstall:
      RETURN_IF_ERROR(engine::install_game_task(engine(), "quest"));
      break;
    case QuestOperation::kRepair:
      RETURN_IF_ERROR(maintenance::repair_game_task(engine(), "quest"));
      break;
    case QuestOperation::kRollback:
      RETURN_IF_ERROR(maintenance::rollback_game_task(engine(), "quest"));
      break;
    case QuestOperation::kUninstall:
      RETURN_IF_ERROR(
          maintenance::uninstall_game_task(engine(), "quest", quest_v2.release.archiveSha256));
      break;
  }
  return success();
}

}  // namespace vantmoor::test_support
