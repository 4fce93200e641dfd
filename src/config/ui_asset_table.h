// The web interface compiled into the program: each file stored as a Brotli
// stream in a constant table, with the content-security-policy hashes the shell
// adds to the policy of each page. The table's data is generated at build time
// from the page folder and lives in read-only data for the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/csp_hash.h"
#include "config/perfect_hash.h"

namespace vantmoor::config {

struct UiAssetEntry {
  std::string_view key;                    // absolute path, "/" separated
  std::span<const std::uint8_t> contents;  // a Brotli stream of the file
};

struct UiAssetMap {
  std::span<const Displacement> displacements;
  std::span<const UiAssetEntry> entries;  // in slot order
  std::uint64_t key = 0;
};

struct PageHashEntry {
  std::string_view page;
  std::span<const CspHashEntry> hashes;
};

struct PageHashMap {
  std::span<const Displacement> displacements;
  std::span<const PageHashEntry> entries;  // in slot order
  std::uint64_t key = 0;
};

// A descriptor: it refers to constant data only, so copies are cheap and any
// thread may read through one at any time.
struct UiAssetTable {
  UiAssetMap assets;
  std::span<const CspHashEntry> global_hashes;  // apply to every page
  PageHashMap page_hashes;
};

// EMBEDDED_ASSETS: the table generated from the page at build time.
const UiAssetTable& embedded_assets();

// The decoded file under exactly `key` ("/index.html", never "index.html"), or
// absent when no entry has that key or its stream does not decode completely.
// Decodes anew on every call.
std::optional<std::vector<std::uint8_t>> find_asset(const UiAssetTable& table,
                                                    std::string_view key);

// Every entry as its key and its stored (still compressed) bytes, in slot order.
std::vector<UiAssetEntry> list_assets(const UiAssetTable& table);

// The hashes that apply to the page under `key`: the global ones, then those of
// the page's own entry, if it has one.
std::vector<CspHashEntry> page_csp_hashes(const UiAssetTable& table, std::string_view key);

// The keys the shell tries, in order, for a requested URI path: the path
// percent-decoded, one leading "/" removed (nothing left means "index.html"),
// its components joined under a leading "/"; then that key with ".html"
// appended, followed by "/index.html", and finally "/index.html".
std::vector<std::string> asset_key_candidates(std::string_view request_path);

struct ResolvedAsset {
  std::string key;  // the key that was found
  std::vector<std::uint8_t> contents;
};

// The first of `asset_key_candidates` that the table holds, decoded; absent
// when none is there (the request fails as asset not found).
std::optional<ResolvedAsset> resolve_asset(const UiAssetTable& table,
                                           std::string_view request_path);

}  // namespace vantmoor::config
