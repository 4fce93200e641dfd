/*
 * Looks up compiled-in web files and page policy hashes by key, and maps request paths to such
 * keys. Both lookups go through one perfect-hash search that confirms the key before giving out an
 * entry. A request path is percent-decoded, normalised and expanded into candidate keys, and the
 * first candidate that is found and decodes is the answer. Nothing here changes the table or keeps
 * state between calls.
 */
#include "config/ui_asset_table.h"

#include "platform/codecs/brotli_decoder.h"

namespace vantmoor::config {
namespace {

template <typename Entry>
const Entry* find_entry(std::string_view key, std::uint64_t map_key,
                        std::span<const Displacement> displacements, std::span<const Entry> entries,
                        std::string_view Entry::*key_of) {
  const auto slot =
      perfect_hash_slot(key, map_key, displacements, static_cast<std::uint32_t>(entries.size()));
  if (!slot)
    return nullptr;
  // A perfect hash is collision-free only for the keys it was built from, so a foreign key can
  // land on an occupied slot. Comparing the stored key is what turns that into a miss.
  const Entry& entry = entries[*slot];
  return entry.*key_of == key ? &entry : nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "%XX" sequences become their byte; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound requires both digits to be inside the text: "%41" passes with i = 0 and size 3,
    // while "%4" is copied as it is. Decoded output is not scanned again, so "%2541" becomes
    // "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The path's components under a leading "/": empty and "." components drop out.
std::string key_from_components(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The `<=` allows one last, empty component after a trailing "/"; when the final component ends
  // at the path's end, `start` becomes size + 1 and the loop stops. "a//./b/" gives "/a/b". A ".."
  // is kept as an ordinary component.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key.push_back('/');
      key.append(component);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> find_asset(const UiAssetTable& table,
                                                    std::string_view key) {
  const UiAssetEntry* entry = find_entry(key, table.assets.key, table.assets.displacements,
                                         table.assets.entries, &UiAssetEntry::key);
  if (entry == nullptr)
    return std::nullopt;
  return platform::decode_brotli(entry->contents, entry->contents.size());
}

std::vector<UiAssetEntry> list_assets(const UiAssetTable& table) {
  return {table.assets.entries.begin(), table.assets.entries.end()};
}

std::vector<CspHashEntry> page_csp_hashes(const UiAssetTable& table, std::string_view key) {
  std::vector<CspHashEntry> hashes(table.global_hashes.begin(), table.global_hashes.end());
  const PageHashEntry* page =
      find_entry(key, table.page_hashes.key, table.page_hashes.displacements,
                 table.page_hashes.entries, &PageHashEntry::page);
  if (page != nullptr)
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

std::vector<std::string> asset_key_candidates(std::string_view request_path) {
  // Decoding comes before the split, so an encoded "%2F" separates components just like a plain
  // "/".
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  if (path.empty())
    path = "index.html";
  const std::string key = key_from_components(path);
  // The root key already ends in "/", and appending to it would give "//index.html". For "/docs/"
  // the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string in_folder = key == "/" ? "/index.html" : key + "/index.html";
  return {key, key + ".html", in_folder, "/index.html"};
}

std::optional<ResolvedAsset> resolve_asset(const UiAssetTable& table,
                                           std::string_view request_path) {
  for (std::string& key : asset_key_candidates(request_path)) {
    // An entry whose stream fails to decode counts as a miss here, so the search moves on to the
    // next candidate.
    if (auto contents = find_asset(table, key))
      return ResolvedAsset{std::move(key), std::move(*contents)};
  }
  return std::nullopt;
}

}  // namespace vantmoor::config
