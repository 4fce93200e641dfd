/*
 * Checks the table that stores the page's files as Brotli streams, using the generated page
 * directory as the reference. A lookup hashes the key to one slot, compares the key found there
 * and decompresses its stream; request resolution tries several keys through that lookup, and page
 * hashes come from a second table of the same shape. Edge cases copy the embedded table and swap
 * in one-entry arrays, which are views and so must stay alive as long as the copy is used.
 */
#include "config/ui_asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/perfect_hash.h"
#include "platform/codecs/brotli_decoder.h"
#include "platform/sha256.h"
#include "security/crypto_base64.h"

namespace vantmoor::config {
namespace {

// Two of these names carry a content hash from the page build. When they change, this list and the
// literal paths in the tests below must change with them.
const std::vector<std::string> kPageKeys = {"/index.html", "/assets/index-nVM5-Hcl.js",
                                            "/assets/index-BNkm9zwc.css", "/vantmoor-icon.png",
                                            "/vantmoor-launcher-logo.png"};

std::vector<std::uint8_t> page_file(const std::string& key) {
  std::ifstream in(std::filesystem::path(VANTMOOR_UI_PAGE_DIR + key), std::ios::binary);
  // A missing file is recorded as a failure and gives an empty vector. ASSERT_TRUE cannot be used
  // here because it needs a function that returns void.
  EXPECT_TRUE(in) << key;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Searches entry by entry and not through the hash, so the tests can get at an entry without
// relying on the lookup they check. The reference points into the table's entries.
const UiAssetEntry& entry_for(const UiAssetTable& table, std::string_view key) {
  for (const UiAssetEntry& entry : table.assets.entries) {
    if (entry.key == key)
      return entry;
  }
  ADD_FAILURE() << "no entry " << key;
  // Some entry has to be returned after the failure is recorded, so the table must not be empty.
  return table.assets.entries.front();
}

TEST(EmbeddedAssets, EveryPageFileIsFoundUnderItsKeyAndEqualsTheGeneratedPage) {
  const UiAssetTable& table = embedded_assets();
  // Equal counts, together with the finding of every distinct key below, mean that the table holds
  // no entry beyond the expected ones.
  ASSERT_EQ(table.assets.entries.size(), kPageKeys.size());
  for (const std::string& key : kPageKeys) {
    const auto found = find_asset(table, key);
    ASSERT_TRUE(found) << key;
    EXPECT_TRUE(*found == page_file(key)) << key;
  }
}

TEST(EmbeddedAssets, EveryKeyLiesInItsOwnSlot) {
  const UiAssetTable& table = embedded_assets();
  const auto count = static_cast<std::uint32_t>(table.assets.entries.size());
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    const std::string_view key = table.assets.entries[slot].key;
    // A lookup examines a single slot, so an entry stored anywhere else would be reported as
    // absent even though its bytes are in the table.
    EXPECT_EQ(perfect_hash_slot(key, table.assets.key, table.assets.displacements, count), slot)
        << key;
  }
}

TEST(EmbeddedAssets, KeysMatchExactly) {
  const UiAssetTable& table = embedded_assets();
  // Every slot is occupied, so each of these lands on some entry and is refused
  // only by the key comparison.
  for (std::string_view key : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "", "/",
                               "/assets/index-nVM5-Hcl.js.map"}) {
    // The lookup neither normalises nor falls back: "/" fails here, while resolve_asset turns the
    // same request into the page.
    EXPECT_FALSE(find_asset(table, key)) << key;
  }
}

TEST(EmbeddedAssets, ListingGivesTheStoredStreamsInSlotOrder) {
  const UiAssetTable& table = embedded_assets();
  const std::vector<UiAssetEntry> listed = list_assets(table);
  ASSERT_EQ(listed.size(), 5u);
  std::set<std::string> keys;
  for (std::size_t slot = 0; slot < listed.size(); ++slot) {
    EXPECT_EQ(listed[slot].key, table.assets.entries[slot].key);
    keys.emplace(listed[slot].key);
    const std::vector<std::uint8_t> file = page_file(std::string(listed[slot].key));
    // The form of std::equal with four iterators also compares lengths, so a stream shorter than
    // its file counts as different and not as a matching prefix.
    EXPECT_FALSE(std::equal(listed[slot].contents.begin(), listed[slot].contents.end(),
                            file.begin(), file.end()))
        << "stored uncompressed: " << listed[slot].key;
    // The second argument does not limit the output: 0 still gives the whole file, as does 16 for
    // the large logo in the last test.
    EXPECT_EQ(platform::decode_brotli(listed[slot].contents, 0), file);
  }
  // A set drops duplicates, so with five listed entries this also proves that no key occurs twice.
  EXPECT_EQ(keys, std::set<std::string>(kPageKeys.begin(), kPageKeys.end()));
}

TEST(EmbeddedAssets, PageHashesAreTheScriptHashFirstThenThePagesOwn) {
  const UiAssetTable& table = embedded_assets();
  const std::string script = text_of(page_file("/assets/index-nVM5-Hcl.js"));
  platform::Sha256 sha;
  // The hash covers the uncompressed script, which is what a browser checks, and not the stored
  // stream.
  sha.update(script);
  const auto digest = sha.finish();
  // The single quotes are part of the policy's source syntax and must be stored with the hash.
  const std::string expected = "'sha256-" +
                               security::encode_base64(std::string_view(
                                   reinterpret_cast<const char*>(digest.data()), digest.size())) +
                               "'";

  // The second path has no entry in the page table but still gets the script hash.
  for (std::string_view page : {"/index.html", "/not-a-page.html"}) {
    const std::vector<CspHashEntry> hashes = page_csp_hashes(table, page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, CspHashKind::kScript);
    EXPECT_EQ(hashes[0].source, expected);
  }
  ASSERT_EQ(table.page_hashes.entries.size(), 1u);
  EXPECT_EQ(table.page_hashes.entries[0].page, "/index.html");
  EXPECT_TRUE(table.page_hashes.entries[0].hashes.empty());

  // A page's own hashes follow the global ones.
  const CspHashEntry own[] = {{CspHashKind::kStyle, "'sha256-style='"}};
  const Displacement one_pair[] = {{0, 0}};
  const PageHashEntry pages[] = {{"/other.html", own}};
  UiAssetTable with_page = table;
  // One entry leaves only slot 0, so the hash key 99 is as good as any other.
  with_page.page_hashes = {one_pair, pages, 99};
  const std::vector<CspHashEntry> hashes = page_csp_hashes(with_page, "/other.html");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].source, expected);
  EXPECT_EQ(hashes[1].source, "'sha256-style='");
  // This path now lands on the entry for "/other.html" and is refused by the key comparison, so
  // the style hash does not leak to another page.
  EXPECT_EQ(page_csp_hashes(with_page, "/index.html").size(), 1u);
}

TEST(EmbeddedAssets, RequestPathsFallBackAsTheShellTriesThem) {
  EXPECT_EQ(asset_key_candidates("/assets/app.js"),
            (std::vector<std::string>{"/assets/app.js", "/assets/app.js.html",
                                      "/assets/app.js/index.html", "/index.html"}));
  EXPECT_EQ(asset_key_candidates("").front(), "/index.html");
  EXPECT_EQ(asset_key_candidates("/").front(), "/index.html");

  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // Escapes are decoded and empty or "." segments dropped before the keys are tried: "/%61ssets"
  // becomes "/assets". "/index" is found by its second candidate, with ".html" added, while
  // "/library/game-1" and the malformed "/%zz" reach the last one, the page itself.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/assets/index-BNkm9zwc.css", "/assets/index-BNkm9zwc.css"},
      {"/assets%2Findex-BNkm9zwc.css", "/assets/index-BNkm9zwc.css"},
      {"/%61ssets/index-BNkm9zwc.css", "/assets/index-BNkm9zwc.css"},
      {"//assets//./index-BNkm9zwc.css", "/assets/index-BNkm9zwc.css"},
      {"/vantmoor-icon.png", "/vantmoor-icon.png"},
      {"/library/game-1", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/%zz", "/index.html"},
  };
  const UiAssetTable& table = embedded_assets();
  for (const Case& c : cases) {
    const auto resolved = resolve_asset(table, c.request);
    ASSERT_TRUE(resolved) << c.request;
    EXPECT_EQ(resolved->key, c.served) << c.request;
    EXPECT_EQ(resolved->contents, page_file(std::string(c.served))) << c.request;
  }

  // Without the page itself nothing is left to fall back on.
  const std::vector<UiAssetEntry> only_script = {entry_for(table, "/assets/index-nVM5-Hcl.js")};
  const Displacement one_pair[] = {{0, 0}};
  UiAssetTable script_only = table;
  script_only.assets = {one_pair, only_script, 0};
  // With the page gone, each candidate for "/" misses and the result is empty; the script is not
  // served in its place.
  EXPECT_FALSE(resolve_asset(script_only, "/"));
  EXPECT_TRUE(resolve_asset(script_only, "/assets/index-nVM5-Hcl.js"));
}

// A one-entry table over `stream` under "/index.html".
struct SingleEntryTable {
  // The entry views the stream member and the table views the two arrays, so a copied or moved
  // object would still refer to the old one. The tests use it in place, as a temporary that lives
  // until the lookup has returned its own decompressed bytes.
  explicit SingleEntryTable(std::vector<std::uint8_t> bytes) : stream(std::move(bytes)) {
    entry[0] = {"/index.html", stream};
    table.assets = {pair, entry, 0};
  }
  std::vector<std::uint8_t> stream;
  Displacement pair[1] = {{0, 0}};
  UiAssetEntry entry[1];
  UiAssetTable table;
};

TEST(EmbeddedAssets, DamagedStreamsAreAbsentNeverPartOfAFile) {
  const UiAssetEntry& page = entry_for(embedded_assets(), "/index.html");
  const std::vector<std::uint8_t> intact(page.contents.begin(), page.contents.end());
  ASSERT_TRUE(find_asset(SingleEntryTable(intact).table, "/index.html"));

  // Tries every proper prefix, from no bytes up to one byte short of the full stream; even the
  // last must be refused, not returned as a shortened file.
  for (std::size_t length = 0; length < intact.size(); ++length) {
    const std::vector<std::uint8_t> cut(intact.begin(), intact.begin() + length);
    EXPECT_FALSE(find_asset(SingleEntryTable(cut).table, "/index.html")) << length;
  }
  std::vector<std::uint8_t> trailing = intact;
  // One byte after a complete stream is enough for refusal, so decoding has to end exactly where
  // the stored bytes do.
  trailing.push_back(0);
  EXPECT_FALSE(find_asset(SingleEntryTable(trailing).table, "/index.html"));
  std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(find_asset(SingleEntryTable(garbage).table, "/index.html"));

  // A damaged page falls through to the shell's asset-not-found.
  EXPECT_FALSE(resolve_asset(SingleEntryTable(garbage).table, "/"));
}

TEST(BrotliDecoder, LargeOutputCrossesManyWindows) {
  const UiAssetEntry& logo = entry_for(embedded_assets(), "/vantmoor-launcher-logo.png");
  const auto decoded = platform::decode_brotli(logo.contents, 16);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), page_file("/vantmoor-launcher-logo.png").size());
  // The bound is 16384 bytes, which makes sure the logo is still large enough to exercise long
  // output if the picture is replaced.
  EXPECT_GT(decoded->size(), 4096u * 4);
}

}  // namespace
}  // namespace vantmoor::config
