// Settings: defaults, the reader inside state.json and the readers of the
// parsed save_settings argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "records/json_value.h"
#include "records/record_io.h"
#include "records/record_test_support.h"
#include "records/text_trim.h"

namespace vantmoor::records {
namespace {

using testing::error_of;

// Follows the order in which the array form assigns its elements. A new setting has to be added
// here, or the unknown-field rows below fail.
const char* const kAllSettingsKeys =
    "one of `releaseEndpoint`, `channel`, `autoUpdate`, `autoUpdateLauncher`, `serverHost`, "
    "`serverName`, `serverPort`, `networkMode`, `discPath`, `launcherUpdateEndpoint`, "
    "`playerName`";

// Reads in two steps: the text becomes a JSON value first, then the settings are taken from that
// value. A failure in either step is returned the same way, so callers can't tell them apart
// except by the message.
Result<Settings> from_argument(const std::string& json) {
  auto value = parse_json_value(json);
  if (!value)
    return value.failure();
  return settings_command_argument(*value);
}

// Wraps the text in the smallest state document used here, so settings are read straight from text
// as part of a larger document. Its errors can therefore carry a position, which the table below
// removes with `error_of`.
Result<Settings> from_state(const std::string& settings_json) {
  auto state = parse_persistent_state(R"({"settings":)" + settings_json +
                                      R"(,"installed":{},"highestSequences":{}})");
  if (!state)
    return state.failure();
  return state->settings;
}

TEST(DefaultSettings, BuiltInValuesOnTheDistributionHost) {
  // The host comes from the build configuration, so the test holds for any build. The release
  // endpoint keeps its {channel} placeholder unexpanded, while the launcher's endpoint has none.
  const std::string host = build::kDistributionHost;
  Settings s = default_settings();
  EXPECT_EQ(s.releaseEndpoint, "https://" + host + "/distribution/{channel}/feed.json");
  EXPECT_EQ(s.launcherUpdateEndpoint, "https://" + host + "/distribution/launcher/feed.json");
  EXPECT_EQ(default_release_endpoint(), s.releaseEndpoint);
  EXPECT_EQ(default_launcher_update_endpoint(), s.launcherUpdateEndpoint);
  EXPECT_EQ(s.channel, "stable");
  EXPECT_TRUE(s.autoUpdate);
  EXPECT_TRUE(s.autoUpdateLauncher);
  EXPECT_EQ(s.serverHost, "");
  EXPECT_EQ(s.serverName, "");
  EXPECT_EQ(s.serverPort, 21720);
  EXPECT_EQ(s.networkMode, "public");
  EXPECT_FALSE(s.discPath.has_value());
  EXPECT_EQ(s.playerName, "");
  Settings again = default_settings();
  EXPECT_EQ(again, s);
  // Each call must hand out an independent value; editing one result may not alter another.
  again.channel += "x";
  EXPECT_EQ(s.channel, "stable");
}

TEST(DefaultSettings, BuiltInTextsAreTrimmedOfUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("https://h/x\n"), "https://h/x");
  // The tail holds a no-break space, an ideographic space and a line separator, all multi-byte in
  // UTF-8. The space between "a" and "b" stays, since only the ends are trimmed.
  EXPECT_EQ(trim_unicode_white_space(" \t\r\n\v\fa b\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\xC2\x85\xE2\x80\x8A"
                                     "x"
                                     "\xE1\x9A\x80"),
            "x");
  // Trimming has to work on whole characters: "é" is two bytes, neither of which may be dropped on
  // its own.
  EXPECT_EQ(trim_unicode_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"
                                     "x"),
            "\xE2\x80\x8B"
            "x");  // zero width: kept
  EXPECT_EQ(trim_unicode_white_space(" \n "), "");
}

TEST(SettingsReaders, EmptyObjectAndArrayGiveDefaults) {
  // Empty objects and empty arrays mean "nothing given", so every field falls back to its default.
  for (const char* json : {"{}", "[]", " { } ", "[ ]"}) {
    SCOPED_TRACE(json);
    auto argument = from_argument(json);
    ASSERT_TRUE(argument.ok()) << argument.error();
    EXPECT_EQ(*argument, default_settings());
    auto stored = from_state(json);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, default_settings());
  }
}

TEST(SettingsReaders, PartialInputsKeepOtherDefaults) {
  // Both helpers have the same signature, so the loop runs identical checks against the
  // parsed-value reader and the text reader.
  for (auto read : {from_argument, from_state}) {
    auto only_channel = read(R"({"channel":"experimental"})");
    ASSERT_TRUE(only_channel.ok()) << only_channel.error();
    Settings expected = default_settings();
    expected.channel = "experimental";
    EXPECT_EQ(*only_channel, expected);

    // Array elements fill fields by position. Three elements set the endpoint, the channel and
    // autoUpdate; the remaining eight fields keep their defaults.
    auto three = read(R"(["e","c",false])");
    ASSERT_TRUE(three.ok()) << three.error();
    expected = default_settings();
    expected.releaseEndpoint = "e";
    expected.channel = "c";
    expected.autoUpdate = false;
    EXPECT_EQ(*three, expected);

    // All eleven positions filled, with the port at 65535, the highest value 16 bits can hold.
    auto full = read(R"(["e","c",false,false,"h","n",65535,"m","d","l","p"])");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, (Settings{"e", "c", false, false, "h", "n", 65535, "m", "d", "l", "p"}));

    // For discPath an explicit null and a missing key give the same result. In the next case the
    // raw literal holds two backslashes, which JSON decodes to one, matching the single backslash
    // in the expected C++ string.
    EXPECT_EQ(read(R"({"discPath":null})")->discPath, std::nullopt);
    EXPECT_EQ(read(R"({})")->discPath, std::nullopt);
    EXPECT_EQ(read(R"({"discPath":"D:\\"})")->discPath, std::optional<std::string>("D:\\"));
  }
}

TEST(SettingsReaders, ErrorsOfBothSources) {
  struct Case {
    std::string json;
    std::string argument_error;
    std::string state_error;
  };
  // One element more than there are fields. The parsed value knows its length and reports 12; the
  // text reader has taken eleven values, expects the closing bracket and reports trailing
  // characters.
  const std::string twelve = R"(["e","c",true,true,"h","n",1,"m",null,"l","p","x"])";
  // Ports must be integers from 0 to 65535: 21720.0 and 1e5 fail as floating point, and 2^64 is
  // too big for an integer, so it is read as floating point as well. Null is refused for channel,
  // though discPath accepts it. In the twelve-element array with a 5 in second place, both readers
  // report that element's type before they notice the length. Nine elements are enough, because
  // the last two fields have defaults.
  const std::vector<Case> cases = {
      {R"({"serverPort":65535})", "ok", "ok"},
      {R"({"serverPort":65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16"},
      {R"({"serverPort":-1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16"},
      {R"({"serverPort":21720.0})", "invalid type: floating point `21720.0`, expected u16",
       "invalid type: floating point `21720.0`, expected u16"},
      {R"({"serverPort":1e5})", "invalid type: floating point `100000.0`, expected u16",
       "invalid type: floating point `100000.0`, expected u16"},
      {R"({"serverPort":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u16",
       "invalid type: floating point `18446744073709552000.0`, expected u16"},
      {R"({"serverPort":"1"})", "invalid type: string \"1\", expected u16",
       "invalid type: string \"1\", expected u16"},
      {R"({"channel":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {R"({"autoUpdate":"yes"})", "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"discPath":1})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {R"({"Channel":"x"})", std::string("unknown field `Channel`, expected ") + kAllSettingsKeys,
       std::string("unknown field `Channel`, expected ") + kAllSettingsKeys},
      // Parsed objects are examined in byte order of their keys, text in document order.
      {R"({"zeta":1,"channel":5})", "invalid type: integer `5`, expected a string",
       std::string("unknown field `zeta`, expected ") + kAllSettingsKeys},
      {R"({"channel":"a","channel":"b"})", "ok", "duplicate field `channel`"},
      {twelve, "invalid length 12, expected fewer elements in array", "trailing characters"},
      {R"(["e",5,true,true,"h","n",1,"m",null,"l","p","x"])",
       "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {R"([null])", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {R"(["e","c",true,true,"h","n",1,"m",null])", "ok", "ok"},
      {"null", "invalid type: null, expected struct Settings",
       "invalid type: null, expected struct Settings"},
      {R"("text")", "invalid type: string \"text\", expected struct Settings",
       "invalid type: string \"text\", expected struct Settings"},
      {"7", "invalid type: integer `7`, expected struct Settings",
       "invalid type: integer `7`, expected struct Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto argument = from_argument(c.json);
    // Compared whole, since errors from a parsed value carry no line and column to strip.
    EXPECT_EQ(argument.ok() ? "ok" : argument.error(), c.argument_error);
    EXPECT_EQ(error_of(from_state(c.json)), c.state_error);
  }
  // The table only shows that a repeated key is accepted in an argument. This shows which value
  // survives: the last one, as the parsed object keeps a single entry per key.
  auto later_wins = from_argument(R"({"channel":"a","channel":"b"})");
  ASSERT_TRUE(later_wins.ok());
  EXPECT_EQ(later_wins->channel, "b");
}

// The argument reader accepts both shapes, but each of these two takes just one and names the kind
// it was given instead of returning defaults.
TEST(SettingsReaders, ObjectAndArrayReadersRefuseTheOtherKind) {
  auto array = parse_json_value("[]");
  auto object = parse_json_value("{}");
  ASSERT_TRUE(array.ok() && object.ok());
  EXPECT_EQ(settings_from_json_object(*array).error(),
            "invalid type: sequence, expected struct Settings");
  EXPECT_EQ(settings_from_json_array(*object).error(),
            "invalid type: map, expected struct Settings");
}

}  // namespace
}  // namespace vantmoor::records
