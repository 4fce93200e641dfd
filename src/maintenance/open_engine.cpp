#include "maintenance/open_engine.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/feed_check.h"
#include "engine/settings_validation.h"
#include "engine/state_persistence.h"
#include "maintenance/migrate_endpoints.h"
#include "maintenance/recover_interrupted_work.h"
#include "maintenance/settle_write_leftovers.h"
#include "platform/fs/data_root_lock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/package_files.h"
#include "records/record_io.h"
#include "records/text_trim.h"
#include "security/crypto_base64.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"

namespace vantmoor::maintenance {

namespace fs = std::filesystem;

// The one maker of engines (see engine/engine.h).
struct EngineOpener {
  static std::shared_ptr<engine::Engine> make(fs::path data_root, engine::ReleaseKey release_key,
                                              platform::DataRootLock lock,
                                              records::PersistentState state,
                                              engine::EngineServices services) {
    return std::make_shared<engine::Engine>(engine::EngineOpening(), std::move(data_root),
                                            release_key, std::move(lock), std::move(state),
                                            std::move(services));
  }
};

namespace {

Result<engine::ReleaseKey> decode_release_key(std::string_view text) {
  std::optional<std::string> bytes =
      security::decode_base64(records::trim_unicode_white_space(text));
  if (!bytes)
    return Failure{std::string(INVALID_RELEASE_KEY_MESSAGE)};
  engine::ReleaseKey key{};
  if (bytes->size() != key.size())
    return Failure{std::string(RELEASE_KEY_LENGTH_MESSAGE)};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Opens launcher.lock beneath the data root's descriptor, through which every
// later path below it is reached, and takes its lock at once; any failure of
// the lock call closes both again.
Result<platform::DataRootLock> lock_data_root(platform::RegisteredRoot root) {
  const fs::path path = storage::lock_file_path(root.path());
  RETURN_IF_ERROR(storage::guard_launcher_path(path));
  ASSIGN_OR_RETURN(platform::DataRootLock lock,
                   platform::DataRootLock::open(path, std::move(root)));
  if (!lock.try_lock())
    return Failure{std::string(DATA_ROOT_LOCKED_MESSAGE)};
  return lock;
}

Result<void> create_fixed_folders(const fs::path& data_root) {
  for (const fs::path& folder :
       {storage::games_folder(data_root), storage::downloads_folder(data_root),
        storage::approvals_folder(data_root)}) {
    RETURN_IF_ERROR(platform::make_directories(folder));
    RETURN_IF_ERROR(storage::guard_launcher_path(folder));
  }
  return success();
}

records::PersistentState fresh_state() {
  records::PersistentState state;
  state.settings = records::default_settings();
  return state;
}

// Only a state.json that does not exist means a first start; any other
// failure to examine or read it ends the open, so that a later save can
// never overwrite the player's records. The size limit applies before the
// content is held in memory.
Result<records::PersistentState> load_state(const fs::path& path) {
  ASSIGN_OR_RETURN(std::optional<platform::EntryInfo> entry, platform::inspect_entry(path));
  if (!entry)
    return fresh_state();
  ASSIGN_OR_RETURN(std::string bytes, platform::read_regular_file(path, engine::STATE_SIZE_LIMIT));
  if (bytes.size() > engine::STATE_SIZE_LIMIT)
    return Failure{std::string(STATE_TOO_LARGE_MESSAGE)};
  auto state = records::parse_persistent_state(bytes);
  if (!state)
    return Failure{std::string(STATE_DAMAGED_MESSAGE)};
  return std::move(state).value();
}

}  // namespace

Result<std::shared_ptr<engine::Engine>> open_engine(const fs::path& root,
                                                    std::string_view release_key_text,
                                                    engine::EngineServices services) {
  if (root.native().empty() || root.native().front() != '/')
    return Failure{std::string(DATA_ROOT_NOT_ABSOLUTE_MESSAGE)};
  RETURN_IF_ERROR(storage::guard_launcher_path(root));
  // The root is opened once, from "/" and following no link, and that
  // descriptor is the data root from here on: its path is read back from it.
  auto opened_root =
      platform::RegisteredRoot::open(root, platform::RegisteredRoot::Missing::kCreate);
  if (!opened_root)
    return storage::io_failure(storage::IO_CREATE_DATA_ROOT, opened_root.failure());
  const fs::path data_root = opened_root->path();
  ASSIGN_OR_RETURN(engine::ReleaseKey release_key, decode_release_key(release_key_text));

  // From here on every early return closes the lock file, releasing the lock.
  ASSIGN_OR_RETURN(platform::DataRootLock lock, lock_data_root(std::move(opened_root).value()));
  RETURN_IF_ERROR(create_fixed_folders(data_root));
  const fs::path state_path = storage::state_file_path(data_root);
  RETURN_IF_ERROR(storage::guard_launcher_path(state_path));
  ASSIGN_OR_RETURN(records::PersistentState state, load_state(state_path));
  // The packaged endpoints are those a fresh start would store.
  const records::Settings packaged = records::default_settings();
  ASSIGN_OR_RETURN(bool migrated, migrate_endpoints(state.settings, packaged.releaseEndpoint,
                                                    packaged.launcherUpdateEndpoint));
  RETURN_IF_ERROR(engine::validate_settings(state.settings));

  std::shared_ptr<engine::Engine> opened = EngineOpener::make(
      data_root, release_key, std::move(lock), std::move(state), std::move(services));
  if (migrated) {
    auto locked = opened->state().lock();
    RETURN_IF_ERROR(engine::save_state(*opened, *locked));
  }
  settle_write_leftovers(opened->data_root());
  RETURN_IF_ERROR(recover_interrupted_work(*opened));
  engine::restore_cached_catalog(*opened);
  return opened;
}

Result<std::shared_ptr<engine::Engine>> open_engine(const fs::path& root,
                                                    std::string_view release_key_text) {
  return open_engine(root, release_key_text, engine::production_services());
}

}  // namespace vantmoor::maintenance
