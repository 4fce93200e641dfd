// The field tables of every record, and the readers and writers built on them.
// A table lists the fields in declaration order, which is at once the order of
// the array form, of the missing-field check and of the written keys.
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/record_io.h"
#include "records/record_schema.h"

namespace vantmoor::records {
namespace {

// Value readers by member type. Declared first so that the list, optional and
// map templates below find every overload.
bool read_value(JsonReader& r, std::string& v);
// A new record type needs its overloads declared here, ahead of the templates: argument-dependent
// lookup does not search the unnamed namespace, so a template sees only what stands above it.
bool read_value(JsonReader& r, bool& v);
bool read_value(JsonReader& r, std::uint16_t& v);
bool read_value(JsonReader& r, std::uint32_t& v);
bool read_value(JsonReader& r, std::uint64_t& v);
bool read_value(JsonReader& r, Screenshot& v);
bool read_value(JsonReader& r, Listing& v);
bool read_value(JsonReader& r, ReleaseFile& v);
bool read_value(JsonReader& r, AssemblyRecipe& v);
bool read_value(JsonReader& r, Release& v);
bool read_value(JsonReader& r, JoinPreset& v);
bool read_value(JsonReader& r, Manifest& v);
bool read_value(JsonReader& r, Envelope& v);
bool read_value(JsonReader& r, Settings& v);
bool read_value(JsonReader& r, Installed& v);
bool read_value(JsonReader& r, PersistentState& v);

void write_value(std::string& out, const std::string& v);
// A string literal passed as the value would land here, since pointer to bool is a standard
// conversion and beats the one to std::string. Pass a std::string for text.
void write_value(std::string& out, bool v);
void write_value(std::string& out, std::uint16_t v);
void write_value(std::string& out, std::uint32_t v);
// The integer overloads match exact widths. A plain int converts equally well to several of them
// and is ambiguous, so cast it first.
void write_value(std::string& out, std::uint64_t v);
void write_value(std::string& out, const Screenshot& v);
void write_value(std::string& out, const Listing& v);
void write_value(std::string& out, const ReleaseFile& v);
void write_value(std::string& out, const AssemblyRecipe& v);
void write_value(std::string& out, const Release& v);
void write_value(std::string& out, const JoinPreset& v);
void write_value(std::string& out, const Settings& v);
void write_value(std::string& out, const Installed& v);
void write_value(std::string& out, const PersistentState& v);
void write_value(std::string& out, const GameView& v);
void write_value(std::string& out, const DownloadProgress& v);

// optional X: null is none, anything else is read as X.
template <typename T>
bool read_value(JsonReader& r, std::optional<T>& v) {
  // In JSON only null starts with n, so one byte decides between none and a value.
  if (r.peek_after_blanks() == 'n') {
    r.advance();
    v.reset();
    // The n is already consumed, so just the rest of the word is checked here.
    return r.read_ident("ull");
  }
  // Starts from a newly built value, so nothing held before shows through. If the read fails, the
  // optional stays engaged with a partly filled value; parse_document then drops the whole record.
  v.emplace();
  return read_value(r, *v);
}

// list of X: grows as elements are read; no count is taken from the input.
template <typename T>
bool read_value(JsonReader& r, std::vector<T>& v) {
  if (r.peek_after_blanks() != '[')
    return r.fail_invalid_type("a sequence");
  // The input replaces the list instead of extending it.
  v.clear();
  // The reference from emplace_back is used only until its element is read, so a later
  // reallocation of the vector cannot leave it dangling.
  return r.read_array([&] { return read_value(r, v.emplace_back()); });
}

// map from text to X: any key text; a repeated key keeps the later value.
template <typename T>
bool read_value(JsonReader& r, std::map<std::string, T>& m) {
  if (r.peek_after_blanks() != '{')
    return r.fail_invalid_type("a map");
  m.clear();
  return r.read_object([&](std::string_view key_view) {
    // Copied before the value is read, so the key does not depend on the view outlasting further
    // reads.
    std::string key(key_view);
    T value{};
    if (!r.expect_colon() || !read_value(r, value))
      return false;
    // Runs only once the value is complete, and replaces an earlier entry whole, without merging:
    // {"a":1,"a":2} gives a = 2. Record objects differ, as read_record_object refuses a repeated
    // declared key.
    m.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

template <typename T>
void write_value(std::string& out, const std::optional<T>& v) {
  // Rows with omitted_when_none do not reach the null branch, because write_record skips them when
  // they are none.
  if (v)
    write_value(out, *v);
  else
    out += "null";
}

template <typename T>
void write_value(std::string& out, const std::vector<T>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0)
      out.push_back(',');
    write_value(out, v[i]);
  }
  out.push_back(']');
}

// Keys in ascending byte order: std::string compares as unsigned bytes.
template <typename T>
void write_value(std::string& out, const std::map<std::string, T>& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first)
      out.push_back(',');
    first = false;
    escape_json_string(out, key);
    out.push_back(':');
    write_value(out, value);
  }
  out.push_back('}');
}

// One table row for the member `Member`.
template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::kRequired,
                     bool omitted_when_none = false) {
  using Class = typename MemberTraits<decltype(Member)>::Class;
  using Value = typename MemberTraits<decltype(Member)>::Value;
  FieldRule<Class> rules;
  rules.key = key;
  rules.presence = presence;
  rules.omitted_when_none = omitted_when_none;
  // Member is a template argument, so the lambda captures nothing and converts to a plain function
  // pointer. That is what lets the tables be constexpr.
  rules.read = [](JsonReader& r, Class& record) { return read_value(r, record.*Member); };
  rules.write = [](const Class& record, std::string& out) { write_value(out, record.*Member); };
  // Set for optional members only. write_record calls is_none without a null test wherever
  // omitted_when_none is true, so that flag belongs on optional members alone.
  if constexpr (IsOptional<Value>::value)
    rules.is_none = [](const Class& record) { return !(record.*Member).has_value(); };
  // The branch has to be discarded at compile time for other records: read_parsed has overloads
  // just for text, bool, 16-bit numbers and optional text, so a row for a list member would not
  // compile.
  if constexpr (std::is_same_v<Class, Settings>) {
    rules.read_parsed = [](const JsonValue& value, Class& record, std::string& error) {
      return read_parsed(value, record.*Member, error);
    };
  }
  return rules;
}

constexpr auto kDefaulted = Presence::kDefaulted;
constexpr auto kNoneWhenAbsent = Presence::kNoneWhenAbsent;

constexpr FieldRule<Screenshot> kScreenshotFields[] = {
    field<&Screenshot::url>("url"),
    field<&Screenshot::alt>("alt"),
};
// With two rows the undeclared-key error uses its short form: a key `src` gives "unknown field
// `src`, expected `url` or `alt`".
constexpr RecordTable<Screenshot> kScreenshot{"struct Screenshot", kScreenshotFields};

constexpr FieldRule<Listing> kListingFields[] = {
    field<&Listing::earlyAccess>("earlyAccess"),
    field<&Listing::description>("description"),
    field<&Listing::requirements>("requirements", kDefaulted, true),
    field<&Listing::screenshots>("screenshots"),
};
// requirements may be absent from an object, but in the array form the required screenshots
// follows it. An array of two values passes over requirements and then fails with "invalid length
// 3, expected struct Listing with 4 elements".
constexpr RecordTable<Listing> kListing{"struct Listing", kListingFields};

constexpr FieldRule<ReleaseFile> kReleaseFileFields[] = {
    field<&ReleaseFile::path>("path"),
    field<&ReleaseFile::sha256>("sha256"),
    field<&ReleaseFile::size>("size"),
};
constexpr RecordTable<ReleaseFile> kReleaseFile{"struct ReleaseFile", kReleaseFileFields};

constexpr FieldRule<AssemblyRecipe> kAssemblyRecipeFields[] = {
    field<&AssemblyRecipe::format>("format"),
    field<&AssemblyRecipe::baseArchiveUrl>("baseArchiveUrl"),
    field<&AssemblyRecipe::baseArchiveSha256>("baseArchiveSha256"),
    field<&AssemblyRecipe::baseArchiveSize>("baseArchiveSize"),
    field<&AssemblyRecipe::patchPath>("patchPath"),
    field<&AssemblyRecipe::payloadFiles>("payloadFiles"),
    field<&AssemblyRecipe::baseFiles>("baseFiles"),
};
constexpr RecordTable<AssemblyRecipe> kAssemblyRecipe{"struct AssemblyRecipe",
                                                      kAssemblyRecipeFields};

// Row order fixes the bytes of stored_release_form, so moving or renaming a row changes the stored
// text of a release. The first twelve rows are required and the last three defaulted, so the array
// form holds 12 to 15 values. localOnly is written even when false, while listing and
// assemblyRecipe vanish when none. read_record_object tracks keys in a 32-bit mask, which limits a
// table to 32 rows.
constexpr FieldRule<Release> kReleaseFields[] = {
    field<&Release::id>("id"),
    field<&Release::title>("title"),
    field<&Release::version>("version"),
    field<&Release::protocol>("protocol"),
    field<&Release::archiveUrl>("archiveUrl"),
    field<&Release::archiveSha256>("archiveSha256"),
    field<&Release::archiveSize>("archiveSize"),
    field<&Release::unpackedSize>("unpackedSize"),
    field<&Release::executable>("executable"),
    field<&Release::files>("files"),
    field<&Release::changelog>("changelog"),
    field<&Release::adapter>("adapter"),
    field<&Release::listing>("listing", kDefaulted, true),
    field<&Release::localOnly>("localOnly", kDefaulted),
    field<&Release::assemblyRecipe>("assemblyRecipe", kDefaulted, true),
};
constexpr RecordTable<Release> kRelease{"struct Release", kReleaseFields};

constexpr FieldRule<JoinPreset> kJoinPresetFields[] = {
    field<&JoinPreset::serverName>("serverName"),
    field<&JoinPreset::serverHost>("serverHost"),
    field<&JoinPreset::serverPort>("serverPort"),
    field<&JoinPreset::networkMode>("networkMode"),
};
constexpr RecordTable<JoinPreset> kJoinPreset{"struct JoinPreset", kJoinPresetFields};

constexpr FieldRule<Manifest> kManifestFields[] = {
    field<&Manifest::schema>("schema"),
    field<&Manifest::channel>("channel"),
    field<&Manifest::sequence>("sequence"),
    field<&Manifest::publishedAt>("publishedAt"),
    field<&Manifest::expiresAt>("expiresAt"),
    field<&Manifest::games>("games"),
    field<&Manifest::joinPreset>("joinPreset", kDefaulted),
};
// Manifests are only read here, yet field builds a write function for each row as well. This is
// why JoinPreset has a writer although no serialize function takes one.
constexpr RecordTable<Manifest> kManifest{"struct Manifest", kManifestFields};

constexpr FieldRule<Envelope> kEnvelopeFields[] = {
    field<&Envelope::payload>("payload"),
    field<&Envelope::signature>("signature"),
};
constexpr RecordTable<Envelope> kEnvelope{"struct Envelope", kEnvelopeFields};

// Every field has a default: a fresh default_settings() record.
constexpr FieldRule<Settings> kSettingsFields[] = {
    field<&Settings::releaseEndpoint>("releaseEndpoint", kDefaulted),
    field<&Settings::channel>("channel", kDefaulted),
    field<&Settings::autoUpdate>("autoUpdate", kDefaulted),
    field<&Settings::autoUpdateLauncher>("autoUpdateLauncher", kDefaulted),
    field<&Settings::serverHost>("serverHost", kDefaulted),
    field<&Settings::serverName>("serverName", kDefaulted),
    field<&Settings::serverPort>("serverPort", kDefaulted),
    field<&Settings::networkMode>("networkMode", kDefaulted),
    field<&Settings::discPath>("discPath", kDefaulted),
    field<&Settings::launcherUpdateEndpoint>("launcherUpdateEndpoint", kDefaulted),
    field<&Settings::playerName>("playerName", kDefaulted),
};
// Not lenient, so an undeclared key inside settings fails the whole state document, even though
// the PersistentState around it skips undeclared keys of its own.
constexpr RecordTable<Settings> kSettings{"struct Settings", kSettingsFields};

constexpr FieldRule<Installed> kInstalledFields[] = {
    field<&Installed::current>("current", kNoneWhenAbsent),
    field<&Installed::previous>("previous", kNoneWhenAbsent),
    field<&Installed::skippedDigest>("skippedDigest", kDefaulted),
};
// The final true skips undeclared keys of this object only; a Release in current or previous is
// still read strictly. An absent current reads as none, but the array form needs at least two
// values. On writing, the three keys appear regardless, with null for none.
constexpr RecordTable<Installed> kInstalled{"struct Installed", kInstalledFields, true};

constexpr FieldRule<PersistentState> kPersistentStateFields[] = {
    field<&PersistentState::settings>("settings"),
    field<&PersistentState::installed>("installed"),
    field<&PersistentState::highestSequences>("highestSequences"),
    field<&PersistentState::discSha256>("discSha256", kNoneWhenAbsent),
    field<&PersistentState::discSize>("discSize", kNoneWhenAbsent),
};
// The disc rows may be absent from an object, yet an array must hold all five values. Neither row
// is omitted when none, so a state without a disc is written with
// "discSha256":null,"discSize":null.
constexpr RecordTable<PersistentState> kPersistentState{"struct PersistentState",
                                                        kPersistentStateFields, true};

// Written only: rows and progress of the state view.
constexpr FieldRule<GameView> kGameViewFields[] = {
    field<&GameView::listing>("listing"),
    field<&GameView::archiveSize>("archiveSize"),
    field<&GameView::unpackedSize>("unpackedSize"),
    field<&GameView::updateSkipped>("updateSkipped"),
    field<&GameView::id>("id"),
    field<&GameView::title>("title"),
    field<&GameView::installedVersion>("installedVersion"),
    field<&GameView::installedDigest>("installedDigest"),
    field<&GameView::availableVersion>("availableVersion"),
    field<&GameView::status>("status"),
    field<&GameView::changelog>("changelog"),
    field<&GameView::protocol>("protocol"),
    field<&GameView::canRollback>("canRollback"),
    field<&GameView::requiresDisc>("requiresDisc"),
    field<&GameView::localOnly>("localOnly"),
};
// field also builds a read function for each row, so a member added to these written-only records
// needs a type that read_value accepts.
constexpr RecordTable<GameView> kGameView{"struct GameView", kGameViewFields};

constexpr FieldRule<DownloadProgress> kDownloadProgressFields[] = {
    field<&DownloadProgress::gameId>("gameId"),     field<&DownloadProgress::phase>("phase"),
    field<&DownloadProgress::received>("received"), field<&DownloadProgress::total>("total"),
    field<&DownloadProgress::message>("message"),
};
constexpr RecordTable<DownloadProgress> kDownloadProgress{"struct DownloadProgress",
                                                          kDownloadProgressFields};

bool read_value(JsonReader& r, std::string& v) {
  return r.read_text(v);
}
bool read_value(JsonReader& r, bool& v) {
  return r.read_bool(v);
}
bool read_value(JsonReader& r, std::uint16_t& v) {
  std::uint64_t wide = 0;
  // The limit goes to the reader so that the cast below loses no bits: 70000 is refused there
  // instead of wrapping to 4464.
  if (!r.read_unsigned(wide, UINT16_MAX, "u16"))
    return false;
  v = static_cast<std::uint16_t>(wide);
  return true;
}
bool read_value(JsonReader& r, std::uint32_t& v) {
  std::uint64_t wide = 0;
  if (!r.read_unsigned(wide, UINT32_MAX, "u32"))
    return false;
  v = static_cast<std::uint32_t>(wide);
  return true;
}
bool read_value(JsonReader& r, std::uint64_t& v) {
  return r.read_unsigned(v, UINT64_MAX, "u64");
}
bool read_value(JsonReader& r, Screenshot& v) {
  // As in the other record readers that do not reset v, the caller must pass a newly made object:
  // read_record assigns only the members it meets, so older values would survive under absent
  // defaulted keys.
  return read_record(r, kScreenshot, v);
}
bool read_value(JsonReader& r, Listing& v) {
  return read_record(r, kListing, v);
}
bool read_value(JsonReader& r, ReleaseFile& v) {
  return read_record(r, kReleaseFile, v);
}
bool read_value(JsonReader& r, AssemblyRecipe& v) {
  return read_record(r, kAssemblyRecipe, v);
}
bool read_value(JsonReader& r, Release& v) {
  return read_record(r, kRelease, v);
}
bool read_value(JsonReader& r, JoinPreset& v) {
  return read_record(r, kJoinPreset, v);
}
bool read_value(JsonReader& r, Manifest& v) {
  return read_record(r, kManifest, v);
}
bool read_value(JsonReader& r, Envelope& v) {
  return read_record(r, kEnvelope, v);
}
bool read_value(JsonReader& r, Settings& v) {
  // Has to come before the read, because members whose keys are absent keep what is already in v.
  // Reading {"serverPort":5} thus changes the port and leaves the built-in values elsewhere.
  v = default_settings();
  return read_record(r, kSettings, v);
}
bool read_value(JsonReader& r, Installed& v) {
  return read_record(r, kInstalled, v);
}
bool read_value(JsonReader& r, PersistentState& v) {
  return read_record(r, kPersistentState, v);
}

void write_value(std::string& out, const std::string& v) {
  escape_json_string(out, v);
}
void write_value(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void write_value(std::string& out, std::uint64_t v) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room and its error code can be ignored.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;
  // to_chars writes no terminator, so the end pointer marks the length.
  out.append(digits, end);
}
void write_value(std::string& out, std::uint16_t v) {
  // The cast selects the 64-bit overload; without it the call would pick this same function and
  // recurse without end.
  write_value(out, static_cast<std::uint64_t>(v));
}
void write_value(std::string& out, std::uint32_t v) {
  write_value(out, static_cast<std::uint64_t>(v));
}
void write_value(std::string& out, const Screenshot& v) {
  write_record(kScreenshot, v, out);
}
void write_value(std::string& out, const Listing& v) {
  write_record(kListing, v, out);
}
void write_value(std::string& out, const ReleaseFile& v) {
  write_record(kReleaseFile, v, out);
}
void write_value(std::string& out, const AssemblyRecipe& v) {
  write_record(kAssemblyRecipe, v, out);
}
void write_value(std::string& out, const Release& v) {
  write_record(kRelease, v, out);
}
void write_value(std::string& out, const JoinPreset& v) {
  write_record(kJoinPreset, v, out);
}
void write_value(std::string& out, const Settings& v) {
  write_record(kSettings, v, out);
}
void write_value(std::string& out, const Installed& v) {
  write_record(kInstalled, v, out);
}
void write_value(std::string& out, const PersistentState& v) {
  write_record(kPersistentState, v, out);
}
void write_value(std::string& out, const GameView& v) {
  write_record(kGameView, v, out);
}
void write_value(std::string& out, const DownloadProgress& v) {
  write_record(kDownloadProgress, v, out);
}

// A whole document: one record, then nothing but blanks.
template <typename Record>
Result<Record> parse_document(std::string_view document) {
  JsonReader reader(document);
  Record record;
  // The end check runs only after a successful read, so the first error is the one reported. Text
  // after the record, such as a second object, is an error too.
  if (!read_value(reader, record) || !reader.expect_end_of_input())
    return Failure{reader.error_with_position()};
  // Reached only with a complete record; after a failure the partly filled one is dropped and only
  // the error text leaves.
  return record;
}

}  // namespace

Result<Envelope> parse_envelope(std::string_view document) {
  // Success means that the text has the two members. The signature is not compared with the
  // payload here.
  return parse_document<Envelope>(document);
}

Result<Manifest> parse_manifest(std::string_view document) {
  // Checks shape and types only: schema, channel, sequence and expiresAt come back as read, for
  // the caller to judge.
  return parse_document<Manifest>(document);
}

Result<PersistentState> parse_persistent_state(std::string_view document) {
  // Empty text is an error, not an empty state, because read_record needs an opening brace or
  // bracket.
  return parse_document<PersistentState>(document);
}

// Outside the unnamed namespace because the write_record template in record_schema.h calls it.
void write_record_key(std::string& out, std::string_view key) {
  // Supplies the quotes around the key as well as the escaping; only the colon is added here.
  escape_json_string(out, key);
  out.push_back(':');
}

void serialize_release(const Release& release, std::string& out) {
  // Like the serialize functions below, this gives an overload of the unnamed namespace a name
  // other files can call. It appends, so text already in out stays in front.
  write_value(out, release);
}
void serialize_listing(const Listing& listing, std::string& out) {
  write_value(out, listing);
}
void serialize_screenshot(const Screenshot& screenshot, std::string& out) {
  write_value(out, screenshot);
}
void serialize_release_file(const ReleaseFile& file, std::string& out) {
  write_value(out, file);
}
void serialize_assembly_recipe(const AssemblyRecipe& recipe, std::string& out) {
  write_value(out, recipe);
}
void serialize_settings(const Settings& settings, std::string& out) {
  write_value(out, settings);
}
void serialize_installed(const Installed& installed, std::string& out) {
  write_value(out, installed);
}
void serialize_persistent_state(const PersistentState& state, std::string& out) {
  write_value(out, state);
}
void serialize_game_view(const GameView& row, std::string& out) {
  write_value(out, row);
}
void serialize_download_progress(const DownloadProgress& progress, std::string& out) {
  write_value(out, progress);
}

std::string stored_release_form(const Release& release) {
  std::string out;
  // Only a starting capacity; the string grows when the release needs more.
  out.reserve(128);
  serialize_release(release, out);
  return out;
}

const RecordTable<Settings>& settings_record_table() {
  // The table is a constant with static storage, so the reference stays valid for the whole run
  // and can be used even while other static objects are being initialised.
  return kSettings;
}

}  // namespace vantmoor::records
