/*
 * Builds an engine by moving in the held lock, state and services and copying the key; interface
 * state and flags keep their defaults.
 */
#include "engine/engine.h"

#include <utility>

namespace vantmoor::engine {

Engine::Engine(std::filesystem::path data_root, ReleaseKey release_key,
               platform::DataRootLock lock_file, records::PersistentState state,
               EngineServices services)
    : data_root_(std::move(data_root)),
      release_key_(release_key),
      state_(std::move(state)),
      services_(std::move(services)),
      lock_file_(std::move(lock_file)) {}

}  // namespace vantmoor::engine
