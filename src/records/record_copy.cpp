/*
 * Copies the records by value and compares them field by field. Equality works from the inside
 * out: a release hands its files, listing and assembly recipe to the comparisons defined above it,
 * and two templates carry an element test over vectors and optionals. The functions share no state
 * and may be called in any order. A member added to Release, Listing, AssemblyRecipe, ReleaseFile
 * or Screenshot is copied at once, but counts towards these comparisons only when it is named
 * here.
 */
#include "records/record_copy.h"

namespace vantmoor::records {
namespace {

template <typename T, typename Equal>
bool lists_equal(const std::vector<T>& a, const std::vector<T>& b, Equal equal) {
  // Must precede the loop, which bounds i by a.size() alone and uses the same index on b.
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!equal(a[i], b[i]))
      return false;
  return true;
}

template <typename T, typename Equal>
bool optionals_equal(const std::optional<T>& a, const std::optional<T>& b, Equal equal) {
  if (a.has_value() != b.has_value())
    return false;
  // Both sides agree on presence here, so testing a is enough to dereference both. Two empty
  // optionals are equal without a call to equal.
  return !a.has_value() || equal(*a, *b);
}

bool release_file_equals(const ReleaseFile& a, const ReleaseFile& b) {
  return a.path == b.path && a.sha256 == b.sha256 && a.size == b.size;
}

}  // namespace

Release clone_release(const Release& release) {
  return release;
}

std::vector<Screenshot> clone_screenshot_list(const std::vector<Screenshot>& screenshots) {
  return screenshots;
}

std::vector<ReleaseFile> clone_release_file_list(const std::vector<ReleaseFile>& files) {
  return files;
}

std::vector<Release> clone_release_list(const std::vector<Release>& releases) {
  return releases;
}

Settings clone_settings(const Settings& settings) {
  return settings;
}

PersistentState clone_persistent_state(const PersistentState& state) {
  return state;
}

bool screenshots_equal(const std::vector<Screenshot>& a, const std::vector<Screenshot>& b) {
  return lists_equal(a, b, [](const Screenshot& x, const Screenshot& y) {
    return x.url == y.url && x.alt == y.alt;
  });
}

bool release_files_equal(const std::vector<ReleaseFile>& a, const std::vector<ReleaseFile>& b) {
  return lists_equal(a, b, release_file_equals);
}

bool listing_equals(const Listing& a, const Listing& b) {
  return a.earlyAccess == b.earlyAccess && a.description == b.description &&
         a.requirements == b.requirements && screenshots_equal(a.screenshots, b.screenshots);
}

bool assembly_recipe_equals(const AssemblyRecipe& a, const AssemblyRecipe& b) {
  return a.format == b.format && a.baseArchiveUrl == b.baseArchiveUrl &&
         a.baseArchiveSha256 == b.baseArchiveSha256 && a.baseArchiveSize == b.baseArchiveSize &&
         a.patchPath == b.patchPath && release_files_equal(a.payloadFiles, b.payloadFiles) &&
         a.baseFiles == b.baseFiles;
}

bool release_equals(const Release& a, const Release& b) {
  // A release without a listing differs from one whose listing is present but blank, because
  // optionals_equal compares presence before content.
  return a.id == b.id && a.title == b.title && a.version == b.version && a.protocol == b.protocol &&
         a.archiveUrl == b.archiveUrl && a.archiveSha256 == b.archiveSha256 &&
         a.archiveSize == b.archiveSize && a.unpackedSize == b.unpackedSize &&
         a.executable == b.executable && release_files_equal(a.files, b.files) &&
         a.changelog == b.changelog && a.adapter == b.adapter &&
         optionals_equal(a.listing, b.listing, listing_equals) && a.localOnly == b.localOnly &&
         optionals_equal(a.assemblyRecipe, b.assemblyRecipe, assembly_recipe_equals);
}

}  // namespace vantmoor::records
