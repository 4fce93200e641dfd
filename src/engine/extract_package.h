// Unpacking a downloaded package into its staging folder, accepting nothing
// the release's signed inventory does not describe.
#pragma once

#include <cstddef>
#include <filesystem>

#include "engine/engine.h"
#include "engine/stage_control.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

// Files plus directory entries a package may hold: 20 per signed file plus 100.
inline constexpr std::uint64_t ARCHIVE_ENTRIES_PER_FILE = 20;
inline constexpr std::uint64_t ARCHIVE_ENTRY_EXTRA = 100;
inline constexpr std::size_t EXTRACT_BUFFER_SIZE = 131072;

// Writes every signed file of `release` from the package into `staging`
// (which exists and is empty), hashing each while it is written, and checks
// every entry on the way: safe names, no case collisions, no links or special
// files, only directories the inventory implies, only listed files with their
// signed sizes and digests, and at the end every signed file exactly once.
// Entries are checked in archive order; each file is created new, relative to
// the descriptor of the folder that holds it, reached beneath the staging
// folder without following a link (a link met gives the link guard's
// message), and its data is written, synced and checked on the control's
// worker pool while later entries are checked. The failure answered is that
// of the earliest entry, as one entry after the other would give, and every
// file is on the disk before success is answered. The release's executable
// gets the execute bits. Reads the control's cancel token before every entry
// and every read of data (a cancel ends it as a cancellation with the pause
// message), and reports progress after every file, in archive order. After a
// failure the staging folder holds what was written so far (files of later
// entries included); the caller removes it. The package is opened once and
// only read: every worker reads it through that descriptor, never by its name
// again, and its directory's headers are counted against the allowance before
// the ZIP library reads them ("Archive contains too many entries" past it).
EngineResult<void> extract_package(const StageControl& control, const records::Release& release,
                                   const std::filesystem::path& package,
                                   const std::filesystem::path& staging);

}  // namespace vantmoor::engine
