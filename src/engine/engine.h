// The one shared launcher object over a data root, and the interface state
// it keeps besides the persistent state.
//
// Shared by reference count (std::shared_ptr<Engine>) between the shell and
// every running operation; never copied. Lock order: the operation lock
// first, then the state mutex, released before the ui mutex is taken; the
// two mutexes are never held together, and neither is held across file,
// network or process work other than a copy or a save.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/engine_services.h"
#include "engine/guarded.h"
#include "engine/operation_lock.h"
#include "platform/fs/data_root_lock.h"
#include "records/feed_records.h"
#include "records/persistent_state.h"
#include "records/state_view.h"
#include "security/crypto_ed25519.h"

namespace vantmoor::engine {

// Every engine operation yields its value or one message for the user.
template <typename T>
using EngineResult = Result<T>;

// The Ed25519 public key every signed feed must verify against.
using ReleaseKey = security::Ed25519PublicKey;

// The last verified feed of the selected channel.
struct VerifiedCatalog {
  records::Manifest manifest;
  // The signed document exactly as fetched or read from the catalog cache.
  std::string envelope;

  bool operator==(const VerifiedCatalog&) const = default;
};

// A catalog is never changed once published, only replaced: readers copy
// the pointer under the ui mutex and use the catalog outside it.
using SharedCatalog = std::shared_ptr<const VerifiedCatalog>;

// What the interface sees besides the persistent state; empty at open.
struct UiState {
  SharedCatalog catalog;
  std::optional<records::DownloadProgress> download;
  std::optional<std::string> last_check;
  std::optional<std::string> last_error;

  // Catalogs compare by content, not by which copy is held.
  bool operator==(const UiState& other) const {
    const bool same_catalog =
        catalog == other.catalog || (catalog && other.catalog && *catalog == *other.catalog);
    return same_catalog && download == other.download && last_check == other.last_check &&
           last_error == other.last_error;
  }
};

}  // namespace vantmoor::engine

namespace vantmoor::maintenance {
// The opening of the data root (maintenance/open_engine.h), the one place
// that may make an engine.
struct EngineOpener;
}  // namespace vantmoor::maintenance

namespace vantmoor::engine {

// Proof that the opening makes the engine: only the opener can produce one.
class EngineOpening {
 private:
  EngineOpening() = default;
  friend struct maintenance::EngineOpener;
};

class Engine {
 public:
  // Takes over the held lock of the data root; `data_root` is final (canonical,
  // guarded). Only open_engine creates an engine.
  Engine(EngineOpening, std::filesystem::path data_root, ReleaseKey release_key,
         platform::DataRootLock lock_file, records::PersistentState state, EngineServices services);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path& data_root() const { return data_root_; }
  const ReleaseKey& release_key() const { return release_key_; }
  const EngineServices& services() const { return services_; }

  // The persistent state and the interface state, each under its own mutex.
  Guarded<records::PersistentState>& state() { return state_; }
  Guarded<UiState>& ui() { return ui_; }

  // The busy lock of the operation guard (engine/operation_guard.h).
  OperationLock& operation() { return operation_; }

  // The cancel command sets the flag; an install or a repair clears it when it starts.
  void request_cancel() { cancel_requested_.store(true); }
  void clear_cancel() { cancel_requested_.store(false); }
  bool cancel_requested() const { return cancel_requested_.load(); }

  // Set while a launcher update runs; guarded operations are refused then.
  void set_launcher_update_running(bool running) { launcher_update_running_.store(running); }
  bool launcher_update_running() const { return launcher_update_running_.load(); }

 private:
  const std::filesystem::path data_root_;
  const ReleaseKey release_key_;
  Guarded<records::PersistentState> state_;
  Guarded<UiState> ui_;
  OperationLock operation_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> launcher_update_running_{false};
  const EngineServices services_;
  // Held, and so locked, for the life of the engine.
  platform::DataRootLock lock_file_;
};

}  // namespace vantmoor::engine
