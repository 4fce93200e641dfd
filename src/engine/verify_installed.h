// Proving an installed version again: its version folder must hold exactly
// the signed files, byte for byte, and nothing else.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/stage_control.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

inline constexpr std::string_view INSTALLED_FILES_DAMAGED_MESSAGE =
    "Installed files changed or are damaged; reinstall the approved package";
inline constexpr std::string_view UNAPPROVED_FILES_MESSAGE =
    "Installed directory contains unapproved additional files";

// Hashes every inventory file (each path link-guarded; several files at once
// on the control's worker pool) and reports the first failure in inventory
// order: "Cannot read file: ...", "Cannot verify file: ..." or
// INSTALLED_FILES_DAMAGED_MESSAGE. Only when all pass, walks the folder and
// requires its files to be exactly the inventory's paths
// (UNAPPROVED_FILES_MESSAGE otherwise). The cancel token is read before each
// file (a cancel counts as that file's failure). Reads only.
EngineResult<void> verify_version_folder(const StageControl& control,
                                         const std::vector<records::ReleaseFile>& inventory,
                                         const std::filesystem::path& folder);

// verify_version_folder on the release's version folder (whose rules and
// link guard come first), never cancelled, on the engine's worker pool.
EngineResult<void> verify_installed_version(const Engine& engine, const records::Release& release);

// Adds to `found` the path, relative to `root` with "/" between folder names,
// of every file below `folder`, names exactly as stored (bytes that are not
// UTF-8 become U+FFFD; a "\" inside a name stays). Folders themselves are not
// added. Any link below gives the link-guard message; nothing is followed. A
// folder that cannot be listed gives the system's error text.
EngineResult<void> collect_files(const std::filesystem::path& root,
                                 const std::filesystem::path& folder, std::set<std::string>& found);

}  // namespace vantmoor::engine
