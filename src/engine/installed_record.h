// Proving an installed record against its publisher's signature: the stored
// release must equal a release of the signed feed kept as its approval record.
#pragma once

#include <string_view>

#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

inline constexpr std::string_view NO_APPROVAL_RECORD_MESSAGE =
    "Installed release has no signed approval record";
inline constexpr std::string_view RECORD_NOT_SIGNED_MESSAGE =
    "Installed release metadata does not match its publisher signature";

// The release rules, then the approval record named by the release's own
// stored form (link-guarded, read from a regular file only, size-capped),
// verified with the engine's release key for any channel and regardless of
// its validity period; one of its releases must equal the record exactly.
// Takes no guard or mutex; reads only.
EngineResult<void> check_installed_record(const Engine& engine, const records::Release& release);

// The part of check_installed_record after the record was read: `document`
// must verify with the engine's release key (any channel, any validity
// period) and list a release equal to `release`. Applies no release rule.
EngineResult<void> check_approval_document(const Engine& engine, const records::Release& release,
                                           std::string_view document);

// The current release of an installed game: the identifier rule ("Invalid
// game ID"), "Game is not installed", "Installed game identity mismatch",
// then check_installed_record. Holds the state mutex only to copy the record.
EngineResult<records::Release> find_installed_game(Engine& engine, std::string_view game_id);

}  // namespace vantmoor::engine
