// Makes the engine over a data root until the full opening (state file,
// endpoint migration, recovery, cached catalog) takes its place: the one way
// the launcher and the tests create an `Engine`.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/engine.h"
#include "engine/engine_services.h"
#include "records/persistent_state.h"

namespace vantmoor::engine {

// Creates the fixed folders (games, downloads, approvals) below `data_root`,
// takes the exclusive lock on launcher.lock without waiting ("Another Vantmoor
// Games instance is using this data folder" when another holder has it) and makes the engine
// with `state` in memory, empty interface state and both flags clear. Writes
// no state. A failed folder or lock file gives the system's error text.
EngineResult<std::shared_ptr<Engine>> create_engine(const std::filesystem::path& data_root,
                                                    const ReleaseKey& release_key,
                                                    records::PersistentState state,
                                                    EngineServices services);

}  // namespace vantmoor::engine
