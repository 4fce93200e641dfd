// Saving the persistent state to state.json, and the approval records that
// keep, for every installed release, the signed feed document it came from.
//
// Every change of the state follows one rule: copy the engine's state under
// the state mutex, change the copy, save the copy, and put it in place only
// when the save succeeded. After a failed save memory and disk both keep the
// former state (commit_state_change does exactly this).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "engine/engine.h"
#include "records/feed_records.h"
#include "records/persistent_state.h"

namespace vantmoor::engine {

// The most bytes state.json may hold, for writing and for reading.
inline constexpr std::size_t STATE_SIZE_LIMIT = 8388608;
inline constexpr std::string_view STATE_FULL_MESSAGE =
    "Launcher state is full. Your existing installation is unchanged.";

// Writes `state` as compact JSON to state.json in the data root. A state of
// more than STATE_SIZE_LIMIT bytes is refused before anything is written.
// Does not change the engine's in-memory state; the caller holds the state
// mutex (or, at open, is the only user of the engine).
Result<void> save_state(const Engine& engine, const records::PersistentState& state);

// With the state mutex held by the caller, `current` being the locked state:
// saves `next` and only then makes it the current state. A save whose rename
// took effect but could not be synced is undone by saving `current` again;
// should that write not take effect, `current` becomes `next` (the disk holds
// it), so that after any answer memory equals what state.json holds.
Result<void> save_and_replace_state(const Engine& engine, records::PersistentState& current,
                                    records::PersistentState next);

// Copies the state under the state mutex, applies `change` to the copy (a
// callable taking PersistentState& and returning void or Result<void>; a
// failure ends the call with nothing saved), saves the copy and puts it in
// place. The mutex is held throughout, so no other change interleaves.
template <typename Change>
Result<void> commit_state_change(Engine& engine, Change&& change) {
  auto state = engine.state().lock();
  records::PersistentState next = *state;
  if constexpr (std::is_void_v<std::invoke_result_t<Change&, records::PersistentState&>>) {
    change(next);
  } else {
    RETURN_IF_ERROR(change(next));
  }
  return save_and_replace_state(engine, *state, std::move(next));
}

// approvals/<digest>.json in the data root, digest being the SHA-256 of the
// release's stored JSON form in lower-case hex: one changed byte of that form
// names another record. Creates and reads nothing; applies no link guard
// (writing and reading the record do).
Result<std::filesystem::path> approval_record_path(const Engine& engine,
                                                   const records::Release& release);

// Writes the signed feed document that approved `release`, byte for byte as
// received, as its approval record; a record of the same name is replaced.
Result<void> write_approval_record(const Engine& engine, const records::Release& release,
                                   std::string_view envelope);

}  // namespace vantmoor::engine
