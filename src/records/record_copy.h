// Copies and exact equality of the records. The records own all their data,
// so a copy is always deep: the named clones below are plain value copies,
// named for the callers that must not share storage with their source.
//
// Equality is exact: texts byte for byte, lists in order and of equal length,
// none equal only to none.
#pragma once

#include <vector>

#include "records/feed_records.h"
#include "records/persistent_state.h"
#include "records/settings.h"

namespace vantmoor::records {

Release clone_release(const Release& release);
std::vector<Screenshot> clone_screenshot_list(const std::vector<Screenshot>& screenshots);
std::vector<ReleaseFile> clone_release_file_list(const std::vector<ReleaseFile>& files);
std::vector<Release> clone_release_list(const std::vector<Release>& releases);
Settings clone_settings(const Settings& settings);
PersistentState clone_persistent_state(const PersistentState& state);

bool release_equals(const Release& a, const Release& b);
bool listing_equals(const Listing& a, const Listing& b);
bool assembly_recipe_equals(const AssemblyRecipe& a, const AssemblyRecipe& b);
// Lists of different lengths are unequal; no element past either end is read.
bool screenshots_equal(const std::vector<Screenshot>& a, const std::vector<Screenshot>& b);
bool release_files_equal(const std::vector<ReleaseFile>& a, const std::vector<ReleaseFile>& b);

}  // namespace vantmoor::records
