#include "engine/state_persistence.h"

#include <string>

#include "platform/sha256.h"
#include "records/record_io.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace {

constexpr std::size_t kFirstBufferCapacity = 128;

}  // namespace

Result<void> save_state(const Engine& engine, const records::PersistentState& state) {
  std::string json;
  json.reserve(kFirstBufferCapacity);
  records::serialize_persistent_state(state, json);
  if (json.size() > STATE_SIZE_LIMIT)
    return Failure{std::string(STATE_FULL_MESSAGE)};
  return storage::write_file_atomically(storage::state_file_path(engine.data_root()), json);
}

Result<void> save_and_replace_state(const Engine& engine, records::PersistentState& current,
                                    records::PersistentState next) {
  auto saved = save_state(engine, next);
  if (saved) {
    current = std::move(next);
    return success();
  }
  if (!saved.failure().is_not_durable())
    return saved;
  // state.json took the new state but its folder could not be synced: the
  // former state is written back, so memory and disk both keep it, as after
  // any failed save. Only when that write cannot take effect does memory
  // follow the disk instead.
  auto restored = save_state(engine, current);
  if (!restored && !restored.failure().is_not_durable())
    current = std::move(next);
  return Failure{saved.error()};
}

Result<std::filesystem::path> approval_record_path(const Engine& engine,
                                                   const records::Release& release) {
  std::string digest = platform::sha256_hex(records::stored_release_form(release));
  return storage::approvals_folder(engine.data_root()) / (digest + ".json");
}

Result<void> write_approval_record(const Engine& engine, const records::Release& release,
                                   std::string_view envelope) {
  ASSIGN_OR_RETURN(std::filesystem::path record, approval_record_path(engine, release));
  // A record whose rename took effect unsynced stays: it names this release
  // alone and no installed record is changed after the failure.
  if (auto written = storage::write_file_atomically(record, envelope); !written)
    return Failure{written.error()};
  return success();
}

}  // namespace vantmoor::engine
