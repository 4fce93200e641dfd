/*
 * Prepares a data root on disk and returns a shared engine that owns its lock. Folders come first,
 * then the lock, then the engine; the first failure returns its message and no engine is made.
 */
#include "engine/engine_factory.h"

#include <string>
#include <utility>

#include "platform/data_root_lock.h"
#include "platform/file_system.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kDataRootInUse =
    "Another Vantmoor Games instance is using this data folder";
}  // namespace

EngineResult<std::shared_ptr<Engine>> create_engine(const fs::path& data_root,
                                                    const ReleaseKey& release_key,
                                                    records::PersistentState state,
                                                    EngineServices services) {
  // Runs before the lock is taken, so a start refused below may already have made these folders.
  for (const fs::path& folder :
       {storage::games_folder(data_root), storage::downloads_folder(data_root),
        storage::approvals_folder(data_root)}) {
    if (auto made = platform::make_directories(folder); !made)
      return Failure{made.error()};
  }
  auto lock = platform::DataRootLock::open(storage::lock_file_path(data_root));
  if (!lock)
    return Failure{lock.error()};
  if (!lock->try_lock())
    return Failure{std::string(kDataRootInUse)};
  // Moved, not left in the local, so the lock stays held for as long as the engine lives.
  return std::make_shared<Engine>(data_root, release_key, std::move(*lock), std::move(state),
                                  std::move(services));
}

}  // namespace vantmoor::engine
