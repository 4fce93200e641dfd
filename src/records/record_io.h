// Reading and writing the launcher's records as JSON.
//
// Readers return one complete record or one reader error; whole-document
// readers add " at line L column C". Writers append compact JSON to `out`
// (keys in declaration order, maps in byte order, the fixed escaping) and
// cannot fail for these records.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "records/feed_records.h"
#include "records/json_value.h"
#include "records/persistent_state.h"
#include "records/settings.h"
#include "records/state_view.h"

namespace vantmoor::records {

// JSON_NESTING_LIMIT (128), the readers' nesting budget, comes from json_reader.h.

Result<Envelope> parse_envelope(std::string_view document);
Result<Manifest> parse_manifest(std::string_view document);
Result<PersistentState> parse_persistent_state(std::string_view document);

void escape_json_string(std::string& out, std::string_view text);
void serialize_release(const Release& release, std::string& out);
void serialize_listing(const Listing& listing, std::string& out);
void serialize_screenshot(const Screenshot& screenshot, std::string& out);
void serialize_release_file(const ReleaseFile& file, std::string& out);
void serialize_assembly_recipe(const AssemblyRecipe& recipe, std::string& out);
void serialize_settings(const Settings& settings, std::string& out);
void serialize_installed(const Installed& installed, std::string& out);
void serialize_persistent_state(const PersistentState& state, std::string& out);
void serialize_game_view(const GameView& row, std::string& out);
void serialize_download_progress(const DownloadProgress& progress, std::string& out);

// The stored release form: exactly serialize_release's bytes, nothing around them.
std::string stored_release_form(const Release& release);

// A fresh record with the built-in defaults (endpoints on the build's distribution host).
Settings default_settings();

// The two built-in feed addresses, trimmed; the web page holds the same texts.
std::string default_release_endpoint();
std::string default_launcher_update_endpoint();

// Settings from an already parsed command argument. Keys of an object are
// examined in ascending byte order, array values in order (at most 11); every
// field left out takes its default. Errors carry no position.
Result<Settings> settings_from_json_object(const JsonValue& object);
Result<Settings> settings_from_json_array(const JsonValue& array);
// The value of the `settings` key of save_settings' arguments (the command
// layer has checked that the arguments are an object holding that key).
Result<Settings> settings_command_argument(const JsonValue& settings);

}  // namespace vantmoor::records
