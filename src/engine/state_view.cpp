#include "engine/state_view.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/approval_verdicts.h"
#include "engine/game_paths.h"
#include "engine/path_text.h"
#include "engine/running_games.h"
#include "platform/fs/file_system.h"
#include "records/record_copy.h"
#include "security/identifier.h"
#include "security/rfc3339.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace {

namespace fs = std::filesystem;
using records::GameView;
using records::Release;

// What a row shows of a release: everything but its file inventory.
struct ShownRelease {
  std::string title;
  std::string version;
  std::string protocol;
  std::string archiveSha256;
  std::uint64_t archiveSize = 0;
  std::uint64_t unpackedSize = 0;
  std::string changelog;
  std::optional<records::Listing> listing;
  bool localOnly = false;

  explicit ShownRelease(const Release& release)
      : title(release.title),
        version(release.version),
        protocol(release.protocol),
        archiveSha256(release.archiveSha256),
        archiveSize(release.archiveSize),
        unpackedSize(release.unpackedSize),
        changelog(release.changelog),
        listing(release.listing),
        localOnly(release.localOnly) {}
};

// The interface state as one moment saw it.
struct UiSnapshot {
  // The releases of a catalog in force, by identifier; empty when there is
  // none, it has expired or its expiry does not parse.
  std::map<std::string, ShownRelease> catalog;
  std::optional<records::DownloadProgress> download;
  std::optional<std::string> last_check;
  std::optional<std::string> last_error;
};

// Under the ui mutex only the catalog pointer and the small fields are
// copied, so a progress update never waits behind more than those copies;
// the catalog, never changed once published, is read after the mutex.
UiSnapshot snapshot_ui(Engine& engine) {
  const security::Instant now = security::Instant::from(engine.services().clock->now());
  UiSnapshot snapshot;
  SharedCatalog catalog;
  {
    auto ui = engine.ui().lock();
    catalog = ui->catalog;
    snapshot.download = ui->download;
    snapshot.last_check = ui->last_check;
    snapshot.last_error = ui->last_error;
  }
  if (catalog) {
    auto expires = security::parse_rfc3339(catalog->manifest.expiresAt);
    if (expires && now < *expires) {
      for (const Release& release : catalog->manifest.games)
        snapshot.catalog.emplace(release.id, ShownRelease(release));
    }
  }
  return snapshot;
}

// What the view needs of one installed entry; the full current release only
// of a game outside the catalog, whose approval is checked.
struct InstalledSnapshot {
  std::optional<ShownRelease> current;
  bool has_previous = false;
  std::optional<std::string> skipped_digest;
  std::optional<Release> unlisted_current;
};

// The settings and the installed entries as one moment of the persistent
// state saw them, copied under the state mutex.
struct StateSnapshot {
  records::Settings settings;
  std::map<std::string, InstalledSnapshot> installed;
};

StateSnapshot snapshot_state(Engine& engine, const std::map<std::string, ShownRelease>& catalog) {
  StateSnapshot snapshot;
  auto state = engine.state().lock();
  snapshot.settings = state->settings;
  for (const auto& [id, installed] : state->installed) {
    InstalledSnapshot& entry = snapshot.installed[id];
    entry.has_previous = installed.previous.has_value();
    entry.skipped_digest = installed.skippedDigest;
    if (!installed.current)
      continue;
    entry.current.emplace(*installed.current);
    if (!catalog.contains(id) && installed.current->id == id)
      entry.unlisted_current = records::clone_release(*installed.current);
  }
  return snapshot;
}

GameView game_row(const std::string& id, const ShownRelease& shown,
                  const InstalledSnapshot* installed, const ShownRelease* catalog_release,
                  bool running) {
  const ShownRelease* current =
      installed != nullptr && installed->current ? &*installed->current : nullptr;
  const bool update = current != nullptr && catalog_release != nullptr &&
                      current->archiveSha256 != catalog_release->archiveSha256;

  GameView row;
  row.id = id;
  row.title = shown.title;
  row.changelog = shown.changelog;
  row.archiveSize = shown.archiveSize;
  row.unpackedSize = shown.unpackedSize;
  row.listing = shown.listing;
  if (current != nullptr) {
    row.installedVersion = current->version;
    row.installedDigest = current->archiveSha256;
  }
  if (catalog_release != nullptr) {
    row.availableVersion = catalog_release->version;
    row.protocol = catalog_release->protocol;
  } else if (current != nullptr) {
    row.protocol = current->protocol;
  }

  if (running)
    row.status = records::STATUS_RUNNING;
  else if (update)
    row.status = records::STATUS_UPDATE_AVAILABLE;
  else if (current != nullptr)
    row.status = records::STATUS_INSTALLED;
  else
    row.status = records::STATUS_NOT_INSTALLED;

  row.updateSkipped = update && installed->skipped_digest &&
                      *installed->skipped_digest == catalog_release->archiveSha256;
  row.canRollback = installed != nullptr && installed->has_previous && !running;
  row.requiresDisc = false;
  row.localOnly = current != nullptr && current->localOnly;
  return row;
}

// game_folder for the rows of one view. Once one game folder passed the full
// link guard, the folders down to games/ are known to hold no link, and each
// further row examines only its own folder; any other outcome is left to
// game_folder, so every message stays its own.
class RowFolders {
 public:
  explicit RowFolders(const Engine& engine)
      : engine_(engine), games_(storage::games_folder(engine.data_root())) {}

  Result<fs::path> folder(const std::string& id) {
    if (games_guarded_ && security::is_identifier(id)) {
      fs::path folder = games_ / id;
      auto entry = platform::inspect_entry(folder);
      if (entry && (!*entry || (*entry)->kind != platform::EntryKind::kSymlink))
        return folder;
    }
    ASSIGN_OR_RETURN(fs::path folder, game_folder(engine_, id));
    games_guarded_ = true;
    return folder;
  }

 private:
  const Engine& engine_;
  const fs::path games_;
  bool games_guarded_ = false;
};

}  // namespace

EngineResult<records::StateView> build_state_view(Engine& engine) {
  // One moment of each state. The two mutexes are never held together, and
  // neither while files, signatures or processes are examined below. The
  // interface state is copied first, so that only the installed releases
  // outside its catalog are copied whole from the persistent state.
  UiSnapshot ui = snapshot_ui(engine);
  StateSnapshot state = snapshot_state(engine, ui.catalog);

  // Rows: every catalog game, then installed games outside the catalog whose
  // current record is for the same game and still proves its approval.
  std::map<std::string, const ShownRelease*> rows;
  for (const auto& [id, shown] : ui.catalog)
    rows.emplace(id, &shown);
  for (const auto& [id, installed] : state.installed) {
    if (!installed.unlisted_current)
      continue;  // in the catalog, not installed now, or recorded under another id
    if (!approval_holds(engine, *installed.unlisted_current))
      continue;  // not shown; the failure is no message of the view
    rows.emplace(id, &*installed.current);
  }

  // One process snapshot serves every row; it is taken once the first row's
  // folder passed its checks, as a check per row would.
  std::optional<std::vector<platform::ProcessInfo>> processes;
  RowFolders folders(engine);
  records::StateView view;
  view.games.reserve(rows.size());
  for (const auto& [id, shown] : rows) {
    auto found = state.installed.find(id);
    const InstalledSnapshot* installed = found == state.installed.end() ? nullptr : &found->second;
    auto listed = ui.catalog.find(id);
    const ShownRelease* catalog_release = listed == ui.catalog.end() ? nullptr : &listed->second;
    ASSIGN_OR_RETURN(const fs::path game, folders.folder(id));
    if (!processes) {
      ASSIGN_OR_RETURN(processes, running_processes(*engine.services().processes));
    }
    const bool running = started_from_game_folder(*processes, game);
    view.games.push_back(game_row(id, *shown, installed, catalog_release, running));
  }
  view.download = std::move(ui.download);
  view.dataRoot = path_text(engine.data_root());
  view.lastCheck = std::move(ui.last_check);
  view.lastError = std::move(ui.last_error);
  view.settings = std::move(state.settings);
  return view;
}

}  // namespace vantmoor::engine
