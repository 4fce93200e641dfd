// Small builders for JSON documents used by the record tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "records/feed_records.h"

namespace vantmoor::records::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// An object from key/raw-value pairs, in the given order.
inline std::string object_of(const Entries& entries) {
  std::string out = "{";
  for (const auto& [key, value] : entries) {
    if (out.size() > 1)
      out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// `entries` with one key's raw value replaced (or removed when value is empty),
// or appended when the key is new.
inline Entries with(Entries entries, const std::string& key, const std::string& value) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == key) {
      if (value.empty())
        entries.erase(it);
      else
        it->second = value;
      return entries;
    }
  }
  entries.emplace_back(key, value);
  return entries;
}

inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB(64, 'b');

inline Entries release_entries() {
  return {{"id", "\"alpha\""},
          {"title", "\"Alpha\""},
          {"version", "\"1.0.0\""},
          {"protocol", "\"p1\""},
          {"archiveUrl", "\"https://example.test/a.zip\""},
          {"archiveSha256", "\"" + kDigestA + "\""},
          {"archiveSize", "10"},
          {"unpackedSize", "20"},
          {"executable", "\"bin/alpha\""},
          {"files", "[{\"path\":\"bin/alpha\",\"sha256\":\"" + kDigestB + "\",\"size\":20}]"},
          {"changelog", "\"First\""},
          {"adapter", "\"ad1\""}};
}

inline Entries manifest_entries(const std::string& games) {
  return {{"schema", "1"},
          {"channel", "\"stable\""},
          {"sequence", "7"},
          {"publishedAt", "\"2026-01-01T00:00:00Z\""},
          {"expiresAt", "\"2026-02-01T00:00:00Z\""},
          {"games", games}};
}

inline std::string manifest_with_release(const std::string& release) {
  return object_of(manifest_entries("[" + release + "]"));
}

// A release with every required field set and no optional records.
inline Release plain_release() {
  Release r;
  r.id = "alpha";
  r.title = "Alpha";
  r.version = "1.0";
  r.protocol = "p";
  r.archiveUrl = "https://example.test/a.zip";
  r.archiveSha256 = "aa";
  r.archiveSize = 10;
  r.unpackedSize = 20;
  r.executable = "bin/alpha";
  r.changelog = "c";
  r.adapter = "ad";
  return r;
}

// The error without its " at line L column C" suffix; "ok" on success.
template <typename T>
std::string error_of(const Result<T>& result) {
  if (result.ok())
    return "ok";
  const std::string& text = result.error();
  std::size_t at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace vantmoor::records::testing
