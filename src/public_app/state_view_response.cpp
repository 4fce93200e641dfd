/*
 * Appends the object piece by piece to one string, so the order of the statements is the order of
 * the keys. Each literal carries its own comma and key, and the value writers add only the value.
 */
#include "public_app/state_view_response.h"

#include "records/record_io.h"

namespace vantmoor::app {

namespace {

void optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    records::escape_json_string(out, *text);
  else
    out += "null";
}

}  // namespace

Result<std::string> state_view_response(const records::StateView& view) {
  std::string out = "{\"settings\":";
  records::serialize_settings(view.settings, out);
  out += ",\"games\":[";
  for (std::size_t i = 0; i < view.games.size(); ++i) {
    // The comma goes before each game but the first: none gives [], two give [a,b].
    if (i > 0)
      out += ',';
    records::serialize_game_view(view.games[i], out);
  }
  out += "],\"download\":";
  if (view.download)
    records::serialize_download_progress(*view.download, out);
  else
    out += "null";
  out += ",\"dataRoot\":";
  records::escape_json_string(out, view.dataRoot);
  out += ",\"lastCheck\":";
  optional_text(out, view.lastCheck);
  out += ",\"lastError\":";
  optional_text(out, view.lastError);
  out += '}';
  return out;
}

}  // namespace vantmoor::app
