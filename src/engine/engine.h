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
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/engine_services.h"
#include "engine/guarded.h"
#include "engine/operation_lock.h"
#include "platform/data_root_lock.h"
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

// What the interface sees besides the persistent state; empty at open.
struct UiState {
  std::optional<VerifiedCatalog> catalog;
  std::optional<records::DownloadProgress> download;
  std::optional<std::string> last_check;
  std::optional<std::string> last_error;

  bool operator==(const UiState&) const = default;
};

class Engine {
 public:
  // Takes over the held lock of the data root; `data_root` is final (canonical,
  // guarded). Only the open creates an engine.
  Engine(std::filesystem::path data_root, ReleaseKey release_key, platform::DataRootLock lock_file,
         records::PersistentState state, EngineServices services);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path data_root;
  const ReleaseKey release_key;
  Guarded<records::PersistentState> state;
  Guarded<UiState> ui;
  // The busy lock of the operation guard (engine/operation_guard.h).
  OperationLock operation;
  // Set by the cancel command, cleared when an install or a repair starts.
  std::atomic<bool> cancel_requested{false};
  // Set while a launcher update runs; guarded operations are refused then.
  std::atomic<bool> launcher_update_running{false};
  const EngineServices services;

 private:
  // Held, and so locked, for the life of the engine.
  platform::DataRootLock lock_file_;
};

}  // namespace vantmoor::engine
