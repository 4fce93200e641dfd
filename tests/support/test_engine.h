// An engine over a temporary data root, set up as a successful open leaves
// it: the fixed folders made, launcher.lock held, the given state in memory
// (nothing written), empty interface state, both flags false.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/engine.h"
#include "engine/engine_services.h"
#include "records/persistent_state.h"
#include "support/temp_dir.h"

namespace vantmoor::test_support {

// Production services with the distribution origin on 127.0.0.1 and a free
// space probe that reports plenty; tests change fields as they need.
engine::EngineServices test_services();

// The state of a first start: default settings, nothing installed.
records::PersistentState fresh_state();

std::shared_ptr<engine::Engine> make_test_engine(const std::filesystem::path& data_root,
                                                 records::PersistentState state = fresh_state(),
                                                 engine::EngineServices services = test_services());

// A temporary data root with its engine.
struct TestDataRoot {
  TempDir dir;
  std::shared_ptr<engine::Engine> engine = make_test_engine(dir.path());

  const std::filesystem::path& root() const { return dir.path(); }
};

}  // namespace vantmoor::test_support
