// Deep copies and exact equality of releases and the persistent state.
#include "records/record_copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/record_test_support.h"

namespace vantmoor::records {
namespace {

// Sets the listing, its requirements and the recipe, and puts two entries in most lists, so edits
// that drop, swap or clear something have a value to work on. The second file's size is 0, so
// setting it to 1 is a real change.
Release full_release() {
  Release r = testing::plain_release();
  r.archiveSha256 = std::string(64, 'a');
  r.files = {{"bin/alpha", std::string(64, 'b'), 20}, {"data/x", std::string(64, 'c'), 0}};
  r.changelog = "c";
  r.adapter = "ad";
  r.listing = Listing{false, "D", "R", {{"u1", "a1"}, {"u2", "a2"}}};
  r.assemblyRecipe = AssemblyRecipe{"f", "bu", "bs", 1, "pp", {{"x", "y", 2}}, {"b1", "b2"}};
  return r;
}

TEST(ReleaseEquality, EveryFieldCounts) {
  const Release source = full_release();
  Release copy = clone_release(source);
  EXPECT_TRUE(release_equals(copy, source));

  // Every edit must produce a value that differs from `full_release()`, or the row fails. For
  // example, the title starts as "Alpha", so writing 'a' over its first byte gives "alpha", and
  // requirements goes from "R" to either absent or empty.
  const std::vector<std::pair<const char*, std::function<void(Release&)>>> changes = {
      {"one byte of a text", [](Release& r) { r.title[0] = 'a'; }},
      {"letter case", [](Release& r) { r.id = "Alpha"; }},
      {"a file's size", [](Release& r) { r.files[1].size = 1; }},
      {"file order", [](Release& r) { std::swap(r.files[0], r.files[1]); }},
      {"one file fewer", [](Release& r) { r.files.pop_back(); }},
      {"one file more", [](Release& r) { r.files.push_back(r.files[0]); }},
      {"localOnly", [](Release& r) { r.localOnly = true; }},
      {"a screenshot's alt", [](Release& r) { r.listing->screenshots[1].alt = "b"; }},
      {"one screenshot fewer", [](Release& r) { r.listing->screenshots.pop_back(); }},
      {"no listing", [](Release& r) { r.listing.reset(); }},
      {"requirements none", [](Release& r) { r.listing->requirements.reset(); }},
      {"requirements empty", [](Release& r) { r.listing->requirements = ""; }},
      {"no recipe", [](Release& r) { r.assemblyRecipe.reset(); }},
      {"recipe base file", [](Release& r) { r.assemblyRecipe->baseFiles.pop_back(); }},
      {"recipe payload file", [](Release& r) { r.assemblyRecipe->payloadFiles[0].sha256 = "z"; }},
      {"composed e-acute", [](Release& r) { r.changelog = "\xC3\xA9"; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh clone for each row keeps edits from piling up, so an inequality is due to this row
    // alone.
    Release changed = clone_release(source);
    change(changed);
    EXPECT_FALSE(release_equals(changed, source));
    // Checked in both directions, because a comparison that walks only its left list could miss
    // extra entries on the right.
    EXPECT_FALSE(release_equals(source, changed));
    // Compares against a newly built release to show that the edit did not reach `source` through
    // storage shared with the clone.
    EXPECT_TRUE(release_equals(source, full_release()));
  }
}

TEST(ReleaseEquality, ListHelpersCompareLengthsFirst) {
  // Both lists begin with the same entry, so stopping at the end of the shorter one would wrongly
  // report a match.
  std::vector<ReleaseFile> two = {{"a", "s", 1}, {"b", "s", 2}};
  std::vector<ReleaseFile> one = {{"a", "s", 1}};
  EXPECT_FALSE(release_files_equal(one, two));
  EXPECT_FALSE(release_files_equal(two, one));
  EXPECT_TRUE(release_files_equal({}, {}));
  std::vector<Screenshot> shots = {{"u", "a"}};
  EXPECT_FALSE(screenshots_equal(shots, {}));
  EXPECT_FALSE(screenshots_equal({}, shots));
  EXPECT_TRUE(screenshots_equal(shots, clone_screenshot_list(shots)));
}

TEST(ReleaseEquality, ListingsAndRecipesWithoutOptionals) {
  Release a = full_release();
  // Optional records missing on both sides count as equal; neither side may be dereferenced here.
  a.listing.reset();
  a.assemblyRecipe.reset();
  Release b = a;
  EXPECT_TRUE(release_equals(a, b));
  Listing l1{true, "d", std::nullopt, {}};
  Listing l2 = l1;
  EXPECT_TRUE(listing_equals(l1, l2));
  // An absent requirements text and an empty one are different values.
  l2.requirements = "";
  EXPECT_FALSE(listing_equals(l1, l2));
  EXPECT_TRUE(
      assembly_recipe_equals(*full_release().assemblyRecipe, *full_release().assemblyRecipe));
}

TEST(StateCopies, ShareNothingWithTheSource) {
  PersistentState state;
  state.installed["alpha"] = Installed{full_release(), std::nullopt, std::string(64, 'd')};
  state.highestSequences["stable"] = 4;
  state.discSha256 = "e";
  PersistentState copy = clone_persistent_state(state);
  EXPECT_EQ(copy, state);
  // Goes through the map, the optional and the vector, so sharing at one of these levels would
  // show up in `state` below.
  copy.installed["alpha"].current->files[0].path = "changed";
  copy.highestSequences["stable"] = 5;
  // The clone is complete before it is assigned over its own source.
  copy.settings = clone_settings(copy.settings);
  copy.settings.channel = "experimental";
  EXPECT_EQ(state.installed["alpha"].current->files[0].path, "bin/alpha");
  EXPECT_EQ(state.highestSequences["stable"], 4u);
  EXPECT_NE(state.settings.channel, "experimental");

  PersistentState empty;
  EXPECT_EQ(clone_persistent_state(empty), empty);
  std::vector<Release> list = {full_release()};
  EXPECT_EQ(clone_release_list(list), list);
  EXPECT_EQ(clone_release_file_list(list[0].files), list[0].files);
}

}  // namespace
}  // namespace vantmoor::records
