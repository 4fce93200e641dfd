#include "engine/install_pipeline.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/download_package.h"
#include "engine/extract_package.h"
#include "engine/game_paths.h"
#include "engine/installed_record.h"
#include "engine/move_or_undo.h"
#include "engine/operation_guard.h"
#include "engine/recover_uninstall.h"
#include "engine/repaired_version_swap.h"
#include "engine/running_games.h"
#include "engine/stage_control.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "engine/verify_installed.h"
#include "platform/fault_point.h"
#include "platform/fs/file_digest.h"
#include "platform/fs/file_system.h"
#include "records/record_copy.h"
#include "security/envelope_verification.h"
#include "security/identifier.h"
#include "security/release_rules.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"
#include "storage/safe_removal.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Size of a file, 0 when its metadata cannot be read (absent included).
std::uint64_t existing_size(const fs::path& path) {
  auto entry = platform::inspect_entry(path);
  return entry && *entry ? (*entry)->size : 0;
}

// Replaces the partial file of a package that failed its digest with a
// fresh, empty one, so the next attempt downloads from byte 0.
Result<void> truncate_partial_file(const fs::path& partial_file) {
  ASSIGN_OR_RETURN(platform::WritableFile file, platform::create_fresh_file(partial_file));
  return file.close();
}

// Compares the package's digest, computed during the download or, when the
// download could not, by reading the partial file, with the signed one.
Result<void> verify_package(Engine& engine, const records::Release& release,
                            const fs::path& partial_file,
                            std::optional<platform::FileDigest> computed) {
  set_progress(engine, release, records::PHASE_VERIFYING, release.archiveSize, release.archiveSize,
               PROGRESS_VERIFYING);
  if (!computed) {
    ASSIGN_OR_RETURN(platform::FileDigest read_back, platform::sha256_file(partial_file));
    computed = std::move(read_back);
  }
  const platform::FileDigest& digest = *computed;
  if (digest.size == release.archiveSize && digest.sha256 == release.archiveSha256)
    return success();
  RETURN_IF_ERROR(truncate_partial_file(partial_file));
  return Failure{std::string(PACKAGE_DIGEST_MESSAGE)};
}

// The staging folder, emptied of an earlier attempt's leftovers and created anew.
Result<void> prepare_staging(const fs::path& versions, const fs::path& staging) {
  RETURN_IF_ERROR(storage::remove_staging_folder(versions, staging));
  return platform::make_directory(staging);
}

// Install mode: the staging folder becomes the version folder in one rename
// that never replaces anything. An existing folder of the same package that
// verifies is kept and the fresh copy discarded; one that does not (a
// damaged earlier version, or an orphan of an interrupted attempt) is
// replaced through the repaired-version swap once the fresh copy has passed
// the same check, so that the release can always be installed again.
Result<void> finalize_version(Engine& engine, const records::Release& release,
                              const fs::path& versions, const fs::path& staging,
                              const fs::path& target) {
  auto existing = platform::inspect_entry(target);
  if (!existing || !*existing) {
    return move_or_undo(staging, target, storage::IO_FINALIZE_VERSION);
  }
  auto intact = verify_installed_version(engine, release);
  if (intact)
    return storage::remove_staging_folder(versions, staging);
  if (!verify_version_folder(verification_stage_control(engine), release.files, staging))
    return intact;  // the existing folder's fault is what the user must hear
  return install_repaired_version(engine, release, versions, target, staging);
}

// The installed record after installing `release`: it becomes current, the
// former current (of another package) becomes previous, the skip is cleared.
void rotate_installed(records::PersistentState& state, const records::Release& release) {
  records::Installed& installed = state.installed[release.id];
  installed.skippedDigest.reset();
  if (!installed.current || installed.current->archiveSha256 != release.archiveSha256) {
    installed.previous = std::move(installed.current);
    installed.current = records::clone_release(release);
  }
}

}  // namespace

std::optional<records::Release> find_release_by_id(const std::vector<records::Release>& releases,
                                                   std::string_view game_id) {
  auto found = std::find_if(releases.begin(), releases.end(),
                            [&](const records::Release& r) { return r.id == game_id; });
  if (found == releases.end())
    return std::nullopt;
  return records::clone_release(*found);
}

Result<void> check_free_space(const Engine& engine, const records::Release& release,
                              const fs::path& partial_file) {
  const std::uint64_t kept = existing_size(partial_file);
  auto free = engine.services().free_space(engine.data_root());
  if (!free)
    return storage::io_failure(storage::IO_CHECK_FREE_SPACE, free.failure());
  std::uint64_t need = release.archiveSize - std::min(release.archiveSize, kept);
  need = saturating_add(need, release.unpackedSize);
  need = saturating_add(need, FREE_SPACE_MARGIN);
  if (need <= *free)
    return success();
  const std::uint64_t missing_mib = (need - *free) / kMiB + 1;
  return Failure{"Not enough free space. This install needs at least " +
                 std::to_string(missing_mib) + " MiB more free space."};
}

Result<void> run_install_pipeline(Engine& engine, const records::Release& release,
                                  std::string_view envelope, PipelineMode mode) {
  RETURN_IF_ERROR(security::validate_release(release, trust_policy(engine.services())));
  ASSIGN_OR_RETURN(const fs::path game, game_folder(engine, release.id));
  const fs::path versions = storage::versions_folder(game);
  const fs::path data = storage::data_folder(game);
  RETURN_IF_ERROR(storage::guard_launcher_path(versions));
  RETURN_IF_ERROR(storage::guard_launcher_path(data));
  // An uninstallation whose move back failed left the versions aside; it is
  // settled before a new versions folder could block that move for good.
  RETURN_IF_ERROR(recover_uninstall(engine, game));
  for (const fs::path& folder : {versions, data}) {
    auto made = platform::make_directories(folder);
    if (!made)
      return storage::io_failure(storage::IO_CREATE_GAME_DIRECTORIES, made.failure());
  }
  ASSIGN_OR_RETURN(const fs::path target, version_folder(engine, release));
  const fs::path partial_file = storage::part_file_path(engine.data_root(), release.archiveSha256);
  RETURN_IF_ERROR(storage::guard_launcher_path(partial_file));

  RETURN_IF_ERROR(check_free_space(engine, release, partial_file));
  const StageControl control = operation_stage_control(engine, release);
  ASSIGN_OR_RETURN(DownloadedPackage downloaded,
                   download_package(control, engine.services().http, release, partial_file));
  RETURN_IF_ERROR(check_cancelled(engine));
  RETURN_IF_ERROR(verify_package(engine, release, partial_file, std::move(downloaded.digest)));

  const fs::path staging = storage::stage_folder(game, release.archiveSha256);
  RETURN_IF_ERROR(prepare_staging(versions, staging));
  set_progress(engine, release, records::PHASE_EXTRACTING, 0, release.unpackedSize,
               PROGRESS_EXTRACTING);
  if (auto extracted = extract_package(control, release, partial_file, staging); !extracted) {
    (void)storage::remove_staging_folder(versions, staging);  // the extraction's message wins
    return extracted;
  }
  RETURN_IF_ERROR(check_cancelled(engine));
  ASSIGN_OR_RETURN(bool running, is_game_running(engine, release.id));
  if (running) {
    (void)storage::remove_staging_folder(versions, staging);
    return Failure{std::string(GAME_STARTED_MESSAGE)};
  }

  if (mode == PipelineMode::kRepair) {
    RETURN_IF_ERROR(
        verify_version_folder(verification_stage_control(engine), release.files, staging));
    return install_repaired_version(engine, release, versions, target, staging);
  }

  RETURN_IF_ERROR(finalize_version(engine, release, versions, staging, target));
  (void)platform::fault_point("install.after_finalize");
  RETURN_IF_ERROR(write_approval_record(engine, release, envelope));
  (void)platform::fault_point("install.after_approval");
  return commit_state_change(
      engine, [&](records::PersistentState& state) { rotate_installed(state, release); });
}

EngineResult<records::StateView> install_game_task(Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  RETURN_IF_ERROR(security::check_identifier(game_id, "game ID"));
  ASSIGN_OR_RETURN(bool running, is_game_running(engine, game_id));
  if (running)
    return Failure{std::string(CLOSE_GAME_TO_INSTALL_MESSAGE)};
  engine.clear_cancel();

  const SharedCatalog catalog = engine.ui().lock()->catalog;
  if (!catalog)
    return Failure{std::string(NO_CATALOG_MESSAGE)};
  const std::string channel = engine.state().lock()->settings.channel;
  RETURN_IF_ERROR(security::verify_envelope(
      catalog->envelope, engine.release_key(),
      security::EnvelopeCheck{.expected_channel = channel, .check_clock = true},
      *engine.services().clock, trust_policy(engine.services())));
  std::optional<records::Release> release = find_release_by_id(catalog->manifest.games, game_id);
  if (!release)
    return Failure{std::string(NO_PACKAGE_MESSAGE)};

  auto installed =
      run_install_pipeline(engine, *release, catalog->envelope, PipelineMode::kInstall);
  if (!installed)
    return record_install_failure(engine, std::move(installed).failure());
  set_progress(engine, *release, records::PHASE_COMPLETE, release->archiveSize,
               release->archiveSize, PROGRESS_INSTALL_COMPLETE);
  engine.ui().lock()->last_error.reset();
  return build_state_view(engine);
}

}  // namespace vantmoor::engine
