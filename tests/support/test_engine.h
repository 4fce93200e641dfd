// An engine over a temporary data root, opened the one way the launcher opens
// one (open_engine with the given services and release key), then given the
// test's state in memory; nothing of that state is written.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// The key as the launcher holds its built-in one: Base64 text.
std::string release_key_text(const engine::ReleaseKey& key);

// open_engine over `data_root` with the test services; its result unchanged.
Result<std::shared_ptr<engine::Engine>> open_test_engine(
    const std::filesystem::path& data_root, engine::EngineServices services = test_services(),
    const engine::ReleaseKey& key = {});

// Opens, then puts `state` in place in memory; aborts the test run when the
// open fails.
std::shared_ptr<engine::Engine> make_test_engine(const std::filesystem::path& data_root,
                                                 records::PersistentState state = fresh_state(),
                                                 engine::EngineServices services = test_services(),
                                                 const engine::ReleaseKey& key = {});

// A temporary data root with its engine.
struct TestDataRoot {
  TempDir dir;
  std::shared_ptr<engine::Engine> engine = make_test_engine(dir.path());

  const std::filesystem::path& root() const { return dir.path(); }
};

}  // namespace vantmoor::test_support
