/*
 * Binds the storage layer's folder rules to one engine: its data root and, for a version folder,
 * also the trust policy taken from its services.
 */
#include "engine/game_paths.h"

#include "storage/data_root_layout.h"

namespace vantmoor::engine {

Result<std::filesystem::path> game_folder(const Engine& engine, std::string_view game_id) {
  return storage::game_folder(engine.data_root(), game_id);
}

Result<std::filesystem::path> version_folder(const Engine& engine,
                                             const records::Release& release) {
  return storage::version_folder(engine.data_root(), release, trust_policy(engine.services()));
}

}  // namespace vantmoor::engine
