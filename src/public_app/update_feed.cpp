/*
 * Reads the feed in one pass and checks it as it goes. parse_update_feed turns each key into its
 * position in kKeys, and that index selects both the seen flag and the branch of read_member.
 * Helpers return false on failure while the reader keeps the error text, which becomes a Failure
 * at the end.
 */
#include "public_app/update_feed.h"

#include <array>

#include "common/semantic_version.h"
#include "common/whatwg_url.h"
#include "records/json_reader.h"

namespace vantmoor::app {
namespace {

using records::JsonReader;

// The order matters: read_member switches on these positions and the missing-field check lists
// them by number.
constexpr std::array<std::string_view, 4> kKeys = {"version", "notes", "url", "signature"};

// For null the optional is left untouched, so null and an absent key both end as no value, while
// "" gives a present, empty text.
bool read_notes(JsonReader& r, std::optional<std::string>& notes) {
  if (r.peek_after_blanks() == 'n') {
    r.advance();
    return r.read_ident("ull");
  }
  std::string text;
  if (!r.read_text(text))
    return false;
  notes = std::move(text);
  return true;
}

bool read_member(JsonReader& r, std::size_t index, UpdateFeed& feed) {
  switch (index) {
    case 0:
      if (!r.read_text(feed.version))
        return false;
      // Only the check drops the leading "v": "v0.2.8" is tested as "0.2.8" but stays "v0.2.8" in
      // the feed.
      if (!parse_version(without_leading_v(feed.version)))
        return r.fail("version \"" + feed.version + "\" is not a semantic version");
      return true;
    case 1:
      return read_notes(r, feed.notes);
    case 2:
      if (!r.read_text(feed.url))
        return false;
      if (!url::parse(feed.url))
        return r.fail("url \"" + feed.url + "\" is not an absolute address");
      return true;
    default:
      return r.read_text(feed.signature);
  }
}

}  // namespace

Result<UpdateFeed> parse_update_feed(std::string_view document) {
  JsonReader r(document);
  UpdateFeed feed;
  std::array<bool, kKeys.size()> seen{};
  bool ok;
  if (r.peek_after_blanks() != '{') {
    ok = r.fail_invalid_type("an update feed object");
  } else {
    ok = r.read_object([&](std::string_view key) {
      std::size_t index = 0;
      while (index < kKeys.size() && kKeys[index] != key)
        ++index;
      if (index == kKeys.size()) {
        return r.fail("unknown field `" + std::string(key) +
                      "`, expected one of `version`, `notes`, `url`, `signature`");
      }
      if (seen[index])
        return r.fail("duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      return r.expect_colon() && read_member(r, index, feed);
    });
    // Without this, text after the closing brace would be accepted.
    ok = ok && r.expect_end_of_input();
  }
  if (!ok)
    return Failure{r.error_with_position()};
  // Index 1, notes, is left out because it is optional. The first gap is reported: with only
  // "version" present, index 2 fails and the message names `url`.
  for (std::size_t index : {0u, 2u, 3u}) {
    if (!seen[index])
      return Failure{"missing field `" + std::string(kKeys[index]) + "`"};
  }
  return feed;
}

}  // namespace vantmoor::app
