// Reading state.json: lenient top level and Installed, strict nested records,
// maps, array forms, and the read -> write -> read round trip.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/record_io.h"
#include "records/record_test_support.h"

namespace vantmoor::records {
namespace {

using testing::error_of;
using testing::object_of;
using testing::release_entries;
using testing::with;

// Opened in binary mode so that the bytes reach the parser unchanged on every platform. The path
// starts from the source directory, so the test doesn't depend on where it is run. A file that
// can't be opened gives an empty string, not an exception.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VANTMOOR_SOURCE_DIR) + "/tests/records/fixtures/" + name,
                   std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The three members that a state must have, each as an empty object. The deep nesting test cuts
// off its last character, so the text has to end with the closing brace.
const std::string kMinimal = R"({"settings":{},"installed":{},"highestSequences":{}})";

// Starts from the same three members as kMinimal and sets, adds or, with an empty value, removes
// one. The value is raw JSON.
std::string state_with(const std::string& key, const std::string& value) {
  testing::Entries e = {{"settings", "{}"}, {"installed", "{}"}, {"highestSequences", "{}"}};
  return object_of(with(e, key, value));
}

// Puts one raw Installed record under the key g, since installed is a map from a name to such a
// record.
std::string installed_with(const std::string& installed) {
  return state_with("installed", "{\"g\":" + installed + "}");
}

// Unknown members are skipped in the state and in Installed but refused in Settings and in a
// release, even when the release sits inside an Installed that is itself lenient. Known members
// are checked at every level, so a wrong type or a duplicate fails in the lenient records too.
TEST(PersistentStateReader, StrictAndLenientLevels) {
  const std::string release = object_of(release_entries());
  const std::string release_extra = object_of(with(release_entries(), "extra", "1"));
  struct Case {
    std::string document;
    std::string expected;
  };
  // A skipped value must still be well-formed JSON, but its numbers are not converted: 1e999
  // passes under an unknown key although the manifest's schema refuses it as out of range. The
  // array forms ask for more than the object forms. An Installed object may be empty, yet its
  // array needs at least two elements, and a state array needs all five even when the last two are
  // null.
  const std::vector<Case> cases = {
      {kMinimal, "ok"},
      {kMinimal + "\n", "ok"},
      {kMinimal + "\n}", "trailing characters"},
      {state_with("extra", R"({"a":[1,{"b":null}],"c":"d"})"), "ok"},
      {state_with("extra", R"({"a":[1,}])"), "expected value"},
      {state_with("extra", R"([1 2])"), "expected `,` or `]`"},
      {state_with("extra", R"({"a" 1})"), "expected `:`"},
      {state_with("extra", R"("\q")"), "invalid escape"},
      {state_with("extra", "tru"), "expected ident"},
      {state_with("extra", "01"), "invalid number"},
      {state_with("extra", "1e999"), "ok"},
      {state_with("settings", ""), "missing field `settings`"},
      {object_of({{"highestSequences", "{}"}}), "missing field `settings`"},
      {state_with("installed", ""), "missing field `installed`"},
      {state_with("highestSequences", ""), "missing field `highestSequences`"},
      {state_with("installed", "null"), "invalid type: null, expected a map"},
      {state_with("installed", "[]"), "invalid type: sequence, expected a map"},
      {state_with("settings", "null"), "invalid type: null, expected struct Settings"},
      {state_with("settings", R"({"extra":1})"),
       "unknown field `extra`, expected one of `releaseEndpoint`, `channel`, `autoUpdate`, "
       "`autoUpdateLauncher`, `serverHost`, `serverName`, `serverPort`, `networkMode`, "
       "`discPath`, `launcherUpdateEndpoint`, `playerName`"},
      {state_with("settings", R"({"channel":"a","channel":"b"})"), "duplicate field `channel`"},
      {state_with("settings", R"(["e","c",true,true,"h","n",1,"m",null,"l","p"])"), "ok"},
      {state_with("settings", R"(["e","c",true,true,"h","n",1,"m",null,"l","p","x"])"),
       "trailing characters"},
      {state_with("highestSequences", R"({"stable":18446744073709551615})"), "ok"},
      {state_with("highestSequences", R"({"stable":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {state_with("highestSequences", R"({"stable":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {installed_with(R"({"current":null,"extra":{"deep":[[]]}})"), "ok"},
      {installed_with("{\"current\":" + release + "}"), "ok"},
      {installed_with("{\"current\":" + release_extra + "}"),
       "unknown field `extra`, expected one of `id`, `title`, `version`, `protocol`, "
       "`archiveUrl`, `archiveSha256`, `archiveSize`, `unpackedSize`, `executable`, `files`, "
       "`changelog`, `adapter`, `listing`, `localOnly`, `assemblyRecipe`"},
      {installed_with(R"({"current":null,"current":null})"), "duplicate field `current`"},
      {installed_with(R"({"skippedDigest":5})"), "invalid type: integer `5`, expected a string"},
      {installed_with(R"({"current":nul})"), "expected ident"},
      {installed_with("[null,null]"), "ok"},
      {installed_with("[null,null,\"d\"]"), "ok"},
      {installed_with("[null]"), "invalid length 1, expected struct Installed with 3 elements"},
      {installed_with("[null,null,null,1]"), "trailing characters"},
      {installed_with("5"), "invalid type: integer `5`, expected struct Installed"},
      {R"([{},{},{},null,null])", "ok"},
      {R"([{},{},{},null])", "invalid length 4, expected struct PersistentState with 5 elements"},
      {R"([{},{},{},"d",1,2])", "trailing characters"},
      {state_with("discSha256", "null"), "ok"},
      {state_with("discSize", "\"x\""), "invalid type: string \"x\", expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(error_of(parse_persistent_state(c.document)), c.expected);
  }
}

// An empty settings object is valid and takes each value from default_settings(), so absent
// members are filled in here and not left for the caller.
TEST(PersistentStateReader, MinimalStateHasDefaultsAndNones) {
  auto state = parse_persistent_state(kMinimal);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->settings, default_settings());
  EXPECT_TRUE(state->installed.empty());
  EXPECT_TRUE(state->highestSequences.empty());
  EXPECT_FALSE(state->discSha256.has_value());
  EXPECT_FALSE(state->discSize.has_value());
}

// Maps follow another rule than records: a repeated key replaces the earlier entry as a whole
// instead of failing. Keys are case-sensitive and may be empty.
TEST(PersistentStateReader, MapsKeepTheLaterDuplicate) {
  auto state = parse_persistent_state(
      R"({"settings":{},"installed":{"g":{"skippedDigest":"first"},"":{},"g":{"skippedDigest":"second"}},)"
      R"("highestSequences":{"stable":1,"stable":2,"Stable":3}})");
  ASSERT_TRUE(state.ok()) << state.error();
  // Three members were given, but both g entries share one slot, which leaves g and the empty key.
  ASSERT_EQ(state->installed.size(), 2u);
  EXPECT_EQ(state->installed.at("g").skippedDigest, std::optional<std::string>("second"));
  EXPECT_EQ(state->installed.count(""), 1u);
  EXPECT_EQ(state->highestSequences.at("stable"), 2u);
  EXPECT_EQ(state->highestSequences.at("Stable"), 3u);
}

// Junk under an unknown key may nest far deeper than the 127 levels that parse_json_value allows.
// Skipping it with one call per level would risk running out of stack at this depth, so the
// skipper has to keep track of open brackets in another way.
TEST(PersistentStateReader, SkipsOrRefusesHugelyDeepValuesWithoutRecursion) {
  const std::size_t depth = 100000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(error_of(parse_persistent_state(state_with("junk", deep))), "ok");
  // Builds {"k":{"k":...0}} so that objects are skipped at the same depth as arrays, this time
  // inside an Installed record.
  std::string deep_objects;
  for (std::size_t i = 0; i < depth; ++i)
    deep_objects += "{\"k\":";
  deep_objects += "0" + std::string(depth, '}');
  EXPECT_EQ(error_of(parse_persistent_state(installed_with("{\"junk\":" + deep_objects + "}"))),
            "ok");
  // Removes the closing brace of the minimal state and appends a list that is never closed. The
  // input then ends 100000 levels deep, and the error must name the innermost open container, a
  // list.
  EXPECT_EQ(error_of(parse_persistent_state(kMinimal.substr(0, kMinimal.size() - 1) +
                                            ",\"junk\":" + std::string(depth, '['))),
            "EOF while parsing a list");
  // A brace where the innermost list wants an element or its end. The skipper must remember which
  // kind of bracket is open at each level and not just count them.
  EXPECT_EQ(error_of(parse_persistent_state(state_with("junk", std::string(depth, '[') + "}"))),
            "expected value");
}

// Equal records after the second read show that writing loses nothing the reader keeps. Equal text
// after the second write shows that the output is stable, so saving an unchanged state does not
// alter it.
TEST(PersistentStateReader, RealisticStateSurvivesReadWriteRead) {
  auto first = parse_persistent_state(read_fixture("state.json"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->settings.channel, "experimental");
  EXPECT_EQ(first->settings.playerName, "Zo\xC3\xAB");
  // The {channel} part is plain text to the reader and is kept as written.
  EXPECT_EQ(first->settings.releaseEndpoint,
            "https://feeds.example.test/distribution/{channel}/feed.json");
  const Installed& sky = first->installed.at("skyward");
  // Stops the test if either release is missing, because the lines below dereference current
  // without another check.
  ASSERT_TRUE(sky.current && sky.previous);
  EXPECT_EQ(sky.current->files.size(), 2u);
  EXPECT_EQ(sky.current->listing->requirements, std::optional<std::string>("4 GB RAM"));
  // The largest u64 has to survive exactly. Passing through a double would round it up to
  // 18446744073709551616, which no longer fits.
  EXPECT_EQ(first->highestSequences.at("experimental"), UINT64_MAX);
  // 4700000000 is above the 32-bit limit of 4294967295, so a narrower type anywhere on the way
  // would show here.
  EXPECT_EQ(first->discSize, std::optional<std::uint64_t>(4700000000));

  std::string written;
  serialize_persistent_state(*first, written);
  auto second = parse_persistent_state(written);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
  std::string rewritten;
  serialize_persistent_state(*second, rewritten);
  EXPECT_EQ(rewritten, written);
  // Skipped keys are not written back; the map order is by bytes.
  EXPECT_EQ(written.find("installedBy"), std::string::npos);
  EXPECT_EQ(written.find("writtenBy"), std::string::npos);
  EXPECT_LT(written.find("\"Beacon\""), written.find("\"skyward\""));
}

}  // namespace
}  // namespace vantmoor::records
