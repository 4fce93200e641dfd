// The feed check: fetch the selected channel's signed feed, refuse one older
// than any this data root accepted for that channel, keep its exact bytes as
// the channel's catalog cache, and publish it as the engine's catalog.
#pragma once

#include "engine/engine.h"
#include "records/state_view.h"

namespace vantmoor::engine {

inline constexpr std::string_view ENDPOINT_MISSING_MESSAGE =
    "Set the approved release manifest URL in Settings first";
inline constexpr std::string_view ENDPOINT_UNREACHABLE_MESSAGE =
    "Unable to contact the release endpoint";
inline constexpr std::string_view ENDPOINT_ERROR_MESSAGE = "Release endpoint returned an error";
inline constexpr std::string_view FEED_INTERRUPTED_MESSAGE =
    "Release manifest download was interrupted";
inline constexpr std::string_view FEED_ROLLBACK_MESSAGE =
    "An older manifest was rejected. Publisher rollback must use a new sequence.";

// Runs under the operation guard. On success: catalog-<channel>.json holds
// the response body byte for byte, state.json the channel's new highest
// sequence, and the engine's catalog, last check time and (cleared) last
// error are updated; answers the state view. A failure after the feed
// address was built becomes the last error; before the cache write nothing
// but the last error changes. A failed state save leaves the new cache file.
EngineResult<records::StateView> check_updates_task(Engine& engine);

// At open: when the selected channel's cache file still verifies (clock
// included) and its sequence is not below the channel's highest accepted
// one, it becomes the catalog. Any failure leaves the catalog absent,
// silently. Writes nothing.
void restore_cached_catalog(Engine& engine);

// Makes `catalog` the engine's catalog (null: none). The former one is let go
// after the ui mutex is released, so freeing it never delays a waiter.
void replace_catalog(Engine& engine, SharedCatalog catalog);

}  // namespace vantmoor::engine
