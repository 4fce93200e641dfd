#include "engine/state_view.h"

#include <map>
#include <optional>
#include <string>

#include "engine/installed_record.h"
#include "engine/path_text.h"
#include "engine/running_games.h"
#include "records/record_copy.h"
#include "security/rfc3339.h"

namespace vantmoor::engine {

namespace {

using records::GameView;
using records::Installed;
using records::Release;

// Releases by identifier. They point into the catalog (held under the ui
// mutex for the whole view) or into the view's own copy of the state, so no
// release with its whole file inventory is copied per poll.
using ReleaseById = std::map<std::string, const Release*>;

// The catalog's releases by identifier while its expiry lies strictly after
// `now`; empty when there is none, it has expired or its expiry does not parse.
ReleaseById releases_in_force(const std::optional<VerifiedCatalog>& catalog,
                              security::Instant now) {
  ReleaseById releases;
  if (!catalog)
    return releases;
  auto expires = security::parse_rfc3339(catalog->manifest.expiresAt);
  if (!expires || !(now < *expires))
    return releases;
  for (const Release& release : catalog->manifest.games)
    releases.emplace(release.id, &release);
  return releases;
}

GameView game_row(const std::string& id, const Release& shown, const Installed* installed,
                  const Release* catalog_release, bool running) {
  const Release* current =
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

  row.updateSkipped = update && installed->skippedDigest &&
                      *installed->skippedDigest == catalog_release->archiveSha256;
  row.canRollback = installed != nullptr && installed->previous.has_value() && !running;
  row.requiresDisc = false;
  row.localOnly = current != nullptr && current->localOnly;
  return row;
}

}  // namespace

EngineResult<records::StateView> build_state_view(Engine& engine) {
  records::PersistentState state = records::clone_persistent_state(*engine.state().lock());

  auto ui = engine.ui().lock();
  const ReleaseById catalog =
      releases_in_force(ui->catalog, security::Instant::from(engine.services().clock->now()));

  // Rows: every catalog game, then installed games outside the catalog whose
  // current record is for the same game and still proves its approval.
  ReleaseById rows = catalog;
  for (const auto& [id, installed] : state.installed) {
    if (catalog.contains(id) || !installed.current || installed.current->id != id)
      continue;
    if (!check_installed_record(engine, *installed.current))
      continue;  // not shown; the failure is no message of the view
    rows.emplace(id, &*installed.current);
  }

  records::StateView view;
  for (const auto& [id, shown] : rows) {
    auto found = state.installed.find(id);
    const Installed* installed = found == state.installed.end() ? nullptr : &found->second;
    auto listed = catalog.find(id);
    const Release* catalog_release = listed == catalog.end() ? nullptr : listed->second;
    ASSIGN_OR_RETURN(bool running, is_game_running(engine, id));
    view.games.push_back(game_row(id, *shown, installed, catalog_release, running));
  }
  view.download = ui->download;
  view.dataRoot = path_text(engine.data_root());
  view.lastCheck = ui->last_check;
  view.lastError = ui->last_error;
  view.settings = std::move(state.settings);
  return view;
}

}  // namespace vantmoor::engine
