// Reading the signed feed's records: envelope, manifest, release and its parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/record_io.h"
#include "records/record_test_support.h"

namespace vantmoor::records {
namespace {

using testing::error_of;
using testing::manifest_entries;
using testing::manifest_with_release;
using testing::object_of;
using testing::release_entries;
using testing::with;

// One row of a table. Positions are left out of the expected text so that rows stay short and an
// edit to a document does not force new column numbers; ErrorsCarryLineAndColumn checks the
// positions on their own.
struct Case {
  std::string document;
  std::string expected;  // "ok" or the error before " at line"
};

// The parser is passed as a callable, so the same loop serves parse_envelope and parse_manifest
// although they return different record types. EXPECT is used instead of ASSERT so that one
// failing row does not hide the rows after it.
void expect_cases(const std::vector<Case>& cases, auto parse) {
  for (const auto& c : cases) {
    // Every row fails on the same source line, so the document itself is attached to the failure
    // message to show which row it was.
    SCOPED_TRACE(c.document);
    EXPECT_EQ(error_of(parse(c.document)), c.expected);
  }
}

// An envelope may be an object or an array of its two values in field order. Anything but
// whitespace after the closing bracket is refused, even a NUL byte, which is why that row appends
// it to a std::string instead of putting it in a literal. A byte order mark is not skipped. Note
// the pair "nul" and "nulx": the first runs out of input, the second meets a wrong letter, and the
// two give different errors.
TEST(EnvelopeReader, ReadsAndRefusesWholeDocuments) {
  expect_cases(
      {
          {R"({"payload":"cA==","signature":"c2ln"})", "ok"},
          {"  {\"payload\":\"p\",\"signature\":\"s\"}\r\n", "ok"},
          {R"(["p","s"])", "ok"},
          {std::string("{\"payload\":\"p\",\"signature\":\"s\"}") + '\0', "trailing characters"},
          {R"({"payload":"p","signature":"s"}x)", "trailing characters"},
          {"\xEF\xBB\xBF{\"payload\":\"p\",\"signature\":\"s\"}", "expected value"},
          {"", "EOF while parsing a value"},
          {" \n\t", "EOF while parsing a value"},
          {R"({"payload":"p"})", "missing field `signature`"},
          {R"({"payload":"p","payload":"p"})", "duplicate field `payload`"},
          {R"({"payload":"p","sig":"s"})",
           "unknown field `sig`, expected `payload` or `signature`"},
          {R"(["p"])", "invalid length 1, expected struct Envelope with 2 elements"},
          {R"([])", "invalid length 0, expected struct Envelope with 2 elements"},
          {R"(["p","s","t"])", "trailing characters"},
          {R"(["p","s",])", "trailing comma"},
          {R"(["p","s")", "EOF while parsing a list"},
          {R"("text")", "invalid type: string \"text\", expected struct Envelope"},
          {"5", "invalid type: integer `5`, expected struct Envelope"},
          {"null", "invalid type: null, expected struct Envelope"},
          {"true", "invalid type: boolean `true`, expected struct Envelope"},
          {"nul", "EOF while parsing a value"},
          {"nulx", "expected ident"},
          {"x", "expected value"},
          {R"({"payload":5,"signature":"s"})", "invalid type: integer `5`, expected a string"},
          {R"({"payload":null,"signature":"s"})", "invalid type: null, expected a string"},
          {R"({"payload":[],"signature":"s"})", "invalid type: sequence, expected a string"},
          {R"({"payload":{},"signature":"s"})", "invalid type: map, expected a string"},
          {R"({"payload":1.5,"signature":"s"})",
           "invalid type: floating point `1.5`, expected a string"},
          {R"({"payload":"p",})", "trailing comma"},
          {R"({"payload":"p" "signature":"s"})", "expected `,` or `}`"},
          {R"({"payload" "p"})", "expected `:`"},
          {R"({payload:"p"})", "key must be a string"},
          {R"({"payload":"p")", "EOF while parsing an object"},
          {R"({"payload":"p)", "EOF while parsing a string"},
          {R"(["p" "s"])", "expected `,` or `]`"},
      },
      parse_envelope);
}

// The object lists signature before payload while the array is positional, so equality shows that
// object members are matched by name and array elements by field order. The two value checks then
// rule out both forms being swapped in the same way.
TEST(EnvelopeReader, ArrayFormEqualsObjectForm) {
  auto from_object = parse_envelope(R"({"signature":"s","payload":"p"})");
  auto from_array = parse_envelope(R"(["p","s"])");
  ASSERT_TRUE(from_object.ok());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->payload, "p");
  EXPECT_EQ(from_object->signature, "s");
}

TEST(EnvelopeReader, ErrorsCarryLineAndColumn) {
  auto result = parse_envelope("{\n  \"payload\": \"p\",\n  \"extra\": 1\n}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "unknown field `extra`, expected `payload` or `signature` at line 3 column 9");
  // The object takes 31 characters and the space is column 32, so the error points at the x itself
  // in column 33, not at the end of the object.
  EXPECT_EQ(parse_envelope(R"({"payload":"p","signature":"s"} x)").error(),
            "trailing characters at line 1 column 33");
}

// Builds a complete manifest with one member changed. The value is raw JSON text, so a string
// needs its own quotes and broken text such as 01 can be put in. An empty value leaves the member
// out, as the missing `games` row relies on; a name the manifest lacks is added.
std::string manifest_with(const std::string& key, const std::string& value) {
  return object_of(with(manifest_entries("[]"), key, value));
}

// Integers are sorted by size before the field's type is looked at. 4294967296 is still an
// integer, so u32 reports an invalid value; 18446744073709551616 no longer fits u64 and becomes
// floating point, so the error is an invalid type. On the negative side the switch comes just
// below -9223372036854775808. A fraction, an exponent or -0 also makes a number floating point,
// even when it is whole: 1e0 is refused as `1.0`.
TEST(ManifestReader, FieldsNumbersAndForms) {
  const std::string games = "[]";
  expect_cases(
      {
          {manifest_with("schema", "1"), "ok"},
          {manifest_with("schema", "4294967295"), "ok"},
          {manifest_with("schema", "4294967296"),
           "invalid value: integer `4294967296`, expected u32"},
          {manifest_with("schema", "-1"), "invalid value: integer `-1`, expected u32"},
          {manifest_with("schema", "1.0"), "invalid type: floating point `1.0`, expected u32"},
          {manifest_with("schema", "1e0"), "invalid type: floating point `1.0`, expected u32"},
          {manifest_with("schema", "1e2"), "invalid type: floating point `100.0`, expected u32"},
          {manifest_with("schema", "-0"), "invalid type: floating point `-0.0`, expected u32"},
          {manifest_with("schema", "\"1\""), "invalid type: string \"1\", expected u32"},
          {manifest_with("schema", "01"), "invalid number"},
          {manifest_with("schema", "-"), "invalid number"},
          {manifest_with("schema", "1."), "invalid number"},
          {manifest_with("schema", "1e"), "invalid number"},
          {manifest_with("schema", "1e999"), "number out of range"},
          {manifest_with("schema", "null"), "invalid type: null, expected u32"},
          {manifest_with("schema", "true"), "invalid type: boolean `true`, expected u32"},
          {manifest_with("sequence", "18446744073709551615"), "ok"},
          {manifest_with("sequence", "18446744073709551616"),
           "invalid type: floating point `18446744073709552000.0`, expected u64"},
          {manifest_with("sequence", "-9223372036854775808"),
           "invalid value: integer `-9223372036854775808`, expected u64"},
          {manifest_with("sequence", "-9223372036854775809"),
           "invalid type: floating point `-9223372036854776000.0`, expected u64"},
          {manifest_with("Schema", "1"),
           "unknown field `Schema`, expected one of `schema`, `channel`, `sequence`, "
           "`publishedAt`, `expiresAt`, `games`, `joinPreset`"},
          {R"({"sch\u0065ma":1,"channel":"c","sequence":1,"publishedAt":"a","expiresAt":"b",)"
           R"("games":[]})",
           "ok"},
          {manifest_with("games", ""), "missing field `games`"},
          {manifest_with("games", "null"), "invalid type: null, expected a sequence"},
          {manifest_with("games", "{}"), "invalid type: map, expected a sequence"},
          {manifest_with("joinPreset", "null"), "ok"},
          {manifest_with("joinPreset", "nul"), "expected ident"},
          {object_of(with(with(manifest_entries(games), "joinPreset", "null"), "x", "1")),
           "unknown field `x`, expected one of `schema`, `channel`, `sequence`, `publishedAt`, "
           "`expiresAt`, `games`, `joinPreset`"},
          {manifest_with("joinPreset", "null") + "", "ok"},
          {R"({"schema":1,"channel":"c","sequence":1,"publishedAt":"a","expiresAt":"b",)"
           R"("games":[],"joinPreset":null,"joinPreset":null})",
           "duplicate field `joinPreset`"},
          {manifest_with("joinPreset", R"({"serverName":"n","serverHost":"h","serverPort":65535,)"
                                       R"("networkMode":"public"})"),
           "ok"},
          {manifest_with("joinPreset", R"({"serverName":"n","serverHost":"h","serverPort":65536,)"
                                       R"("networkMode":"public"})"),
           "invalid value: integer `65536`, expected u16"},
          {manifest_with("joinPreset", R"(["n","h",1])"),
           "invalid length 3, expected struct JoinPreset with 4 elements"},
          {manifest_with("joinPreset", R"(["n","h",1,"m"])"), "ok"},
          {manifest_with("joinPreset", R"(["n","h",1,"m",5])"), "trailing characters"},
          {manifest_with("joinPreset", "5"),
           "invalid type: integer `5`, expected struct JoinPreset"},
          {R"([1,"stable",7,"a","b",[]])", "ok"},
          {R"([1,"stable",7,"a","b",[],null])", "ok"},
          {R"([1,"stable",7,"a","b"])",
           "invalid length 5, expected struct Manifest with 7 elements"},
          {R"([1,"stable",7,"a","b",[],null,8])", "trailing characters"},
          {manifest_with("channel", "\"tab\there\""),
           "control character (\\u0000-\\u001F) found while parsing a string"},
          {manifest_with("channel", R"("tab\there")"), "ok"},
      },
      parse_manifest);
}

// All members, including those inside joinPreset, come in an order other than that of the fields,
// and neighbouring values differ, so a reader that assigned by position would fail here.
TEST(ManifestReader, ReadsEveryField) {
  auto manifest = parse_manifest(
      R"({"games":[],"joinPreset":{"networkMode":"m","serverPort":7,"serverHost":"h",)"
      R"("serverName":"n"},"expiresAt":"e","publishedAt":"p","sequence":9,"channel":"c","schema":2})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->schema, 2u);
  EXPECT_EQ(manifest->channel, "c");
  EXPECT_EQ(manifest->sequence, 9u);
  EXPECT_EQ(manifest->publishedAt, "p");
  EXPECT_EQ(manifest->expiresAt, "e");
  EXPECT_TRUE(manifest->games.empty());
  // This initializer is positional: serverName, serverHost, serverPort, networkMode. Reordering
  // the fields of JoinPreset would break it, and the array form with it.
  EXPECT_EQ(manifest->joinPreset, (JoinPreset{"n", "h", 7, "m"}));
}

// Does for a release what manifest_with does for a manifest, then wraps it in a full manifest,
// because releases are read here through parse_manifest. Errors come up from the nested reader
// unchanged, without naming the release they belong to.
std::string release_with(const std::string& key, const std::string& value) {
  return manifest_with_release(object_of(with(release_entries(), key, value)));
}

// The names stand in field order, which is also the order of the array form and of the check for
// missing fields. A field added to Release has to be added here at the same place, and in the
// literal copy of this list in the state reader's tests.
const char* const kReleaseKeys =
    "one of `id`, `title`, `version`, `protocol`, `archiveUrl`, `archiveSha256`, "
    "`archiveSize`, `unpackedSize`, `executable`, `files`, `changelog`, `adapter`, `listing`, "
    "`localOnly`, `assemblyRecipe`";

// Three members may be absent, but not in the same way. listing and assemblyRecipe are optional,
// so null means none. localOnly is a plain boolean with a default, so it may be left out but null
// is refused. When several required members are missing, the first in field order is named: with
// title and adapter both gone, the error is about title.
TEST(ReleaseReader, FieldsDefaultsAndForms) {
  // The twelve required values in field order, without brackets, so that the rows below can append
  // listing, localOnly and assemblyRecipe one at a time.
  const std::string twelve = R"("a","t","v","p","u","d",1,2,"e",[],"c","ad")";
  // A recipe with all seven members present and both lists empty, which shows that an empty list
  // satisfies a required member.
  const std::string recipe =
      R"({"format":"f","baseArchiveUrl":"u","baseArchiveSha256":"s","baseArchiveSize":1,)"
      R"("patchPath":"p","payloadFiles":[],"baseFiles":[]})";
  // Cut-off literals such as tru are followed here by more of the document, so they fail as
  // "expected ident" and not as the end of input that a bare nul gives in the envelope table.
  expect_cases(
      {
          {release_with("id", "\"alpha\""), "ok"},
          {release_with("adapter", ""), "missing field `adapter`"},
          {manifest_with_release(
               object_of(with(with(release_entries(), "title", ""), "adapter", ""))),
           "missing field `title`"},
          {release_with("sha256", "\"x\""),
           std::string("unknown field `sha256`, expected ") + kReleaseKeys},
          {release_with("Id", "\"x\""),
           std::string("unknown field `Id`, expected ") + kReleaseKeys},
          {release_with("listing", "null"), "ok"},
          {release_with("assemblyRecipe", "null"), "ok"},
          {release_with("assemblyRecipe", recipe), "ok"},
          {release_with("localOnly", "null"), "invalid type: null, expected a boolean"},
          {release_with("localOnly", "true"), "ok"},
          {release_with("localOnly", "tru"), "expected ident"},
          {release_with("localOnly", "1"), "invalid type: integer `1`, expected a boolean"},
          {release_with("archiveSize", "0"), "ok"},
          {release_with("archiveSize", "18446744073709551615"), "ok"},
          {release_with("archiveSize", "1.5"), "invalid type: floating point `1.5`, expected u64"},
          {release_with("files", "null"), "invalid type: null, expected a sequence"},
          {release_with("listing", "nul}"), "expected ident"},
          {release_with("listing", "5"), "invalid type: integer `5`, expected struct Listing"},
          {manifest_with_release("[" + twelve + "]"), "ok"},
          {manifest_with_release("[" + twelve + ",null]"), "ok"},
          {manifest_with_release("[" + twelve + ",null,true]"), "ok"},
          {manifest_with_release("[" + twelve + ",null,true,null]"), "ok"},
          {manifest_with_release("[" + twelve + ",null,true,null,1]"), "trailing characters"},
          {manifest_with_release(R"(["a","t","v","p","u","d",1,2,"e",[],"c"])"),
           "invalid length 11, expected struct Release with 15 elements"},
          {manifest_with_release("[" + twelve + ",null,null]"),
           "invalid type: null, expected a boolean"},
          {manifest_with_release("\"r\""), "invalid type: string \"r\", expected struct Release"},
      },
      parse_manifest);
}

// null must count as a first sight of the key. A reader that took an empty optional to mean "not
// seen yet" would accept this document.
TEST(ReleaseReader, DuplicateListingAfterNullIsRefused) {
  std::string release = object_of(release_entries());
  // The closing brace is cut off and the two members are added as text, since with() replaces a
  // member of the same name and so can't produce a duplicate.
  release.pop_back();
  release += R"(,"listing":null,"listing":null})";
  EXPECT_EQ(error_of(parse_manifest(manifest_with_release(release))), "duplicate field `listing`");
}

// The error table only shows that the short and long arrays are accepted. This test checks where
// the values land and what the absent tail turns into.
TEST(ReleaseReader, ArrayFormDefaultsAndValues) {
  auto twelve =
      parse_manifest(manifest_with_release(R"(["a","t","v","p","u","d",1,2,"e",[],"c","ad"])"));
  ASSERT_TRUE(twelve.ok()) << twelve.error();
  // The reference points into the parsed manifest, so `twelve` has to stay alive and unchanged
  // while r is used.
  const Release& r = twelve->games.at(0);
  EXPECT_EQ(r.id, "a");
  EXPECT_EQ(r.adapter, "ad");
  EXPECT_EQ(r.archiveSize, 1u);
  EXPECT_EQ(r.unpackedSize, 2u);
  EXPECT_FALSE(r.listing.has_value());
  EXPECT_FALSE(r.localOnly);
  EXPECT_FALSE(r.assemblyRecipe.has_value());

  // Elements 13 to 15 are listing, localOnly and assemblyRecipe. Setting only the middle one to
  // true shows that a null before it uses up its own position and does not shift the rest.
  auto fifteen = parse_manifest(
      manifest_with_release(R"(["a","t","v","p","u","d",1,2,"e",[],"c","ad",null,true,null])"));
  ASSERT_TRUE(fifteen.ok()) << fifteen.error();
  EXPECT_TRUE(fifteen->games.at(0).localOnly);
  EXPECT_FALSE(fifteen->games.at(0).listing.has_value());
}

// The bad release stands between two good ones. The parse has to fail as a whole, with the error
// of the nested reader, instead of dropping the entry and returning the other two.
TEST(ReleaseReader, OneBadReleaseFailsTheWholeList) {
  std::string good = object_of(release_entries());
  std::string bad = object_of(with(release_entries(), "size", "1"));
  auto result =
      parse_manifest(object_of(manifest_entries("[" + good + "," + bad + "," + good + "]")));
  EXPECT_EQ(error_of(result), std::string("unknown field `size`, expected ") + kReleaseKeys);
}

// Takes raw JSON for the listing, in object or array form, and returns a whole manifest ready for
// parse_manifest.
std::string listing_in_release(const std::string& listing) {
  return release_with("listing", listing);
}

// Covers the records below a release. Each is strict about unknown names and has an array form of
// its own, and each row is read through a full manifest, so the path from the outer reader to the
// nested one is tested too.
TEST(NestedRecordReaders, ListingScreenshotFileAndRecipe) {
  const std::string shot = R"({"url":"https://m/1.png","alt":"One"})";
  const std::string recipe_keys =
      "one of `format`, `baseArchiveUrl`, `baseArchiveSha256`, `baseArchiveSize`, `patchPath`, "
      "`payloadFiles`, `baseFiles`";
  // Builds a full recipe and leaves out the members named in drop, a comma-separated list without
  // spaces. An empty list keeps all seven.
  auto recipe = [](const std::string& drop) {
    testing::Entries e = {
        {"format", "\"f\""},           {"baseArchiveUrl", "\"u\""}, {"baseArchiveSha256", "\"s\""},
        {"baseArchiveSize", "1"},      {"patchPath", "\"p\""},      {"payloadFiles", "[]"},
        {"baseFiles", "[\"a\",\"b\"]"}};
    // For "format,baseFiles" the first pass takes characters 0 to 5 and moves start to 7; the
    // second finds no comma, takes the rest up to 16 and sets start to 17, which ends the loop. An
    // empty drop never enters it.
    for (std::size_t start = 0; start < drop.size();) {
      std::size_t end = drop.find(',', start);
      // The last name has no comma after it. Without this, end + 1 would wrap from npos to 0 and
      // the loop would start over for ever.
      if (end == std::string::npos)
        end = drop.size();
      // The empty value removes the member, as it does in manifest_with.
      e = with(e, drop.substr(start, end - start), "");
      start = end + 1;
    }
    return release_with("assemblyRecipe", object_of(e));
  };
  // Replaces the whole files list with a single entry, so an error can only come from that entry.
  auto files = [](const std::string& entry) { return release_with("files", "[" + entry + "]"); };
  // The array form of a listing has its optional member, requirements, in the middle. [false,"d"]
  // therefore reports length 3 although it holds two values: the absent third element is accepted
  // as none, and the reader only fails when it wants screenshots. [false] stops earlier, at
  // description, and reports 1.
  expect_cases(
      {
          {listing_in_release(R"({"earlyAccess":true,"description":"d","screenshots":[]})"), "ok"},
          {listing_in_release(
               R"({ "screenshots" : [ ] , "description" : "d" , "earlyAccess" : false })"),
           "ok"},
          {listing_in_release(R"({"earlyAccess":true,"description":"d"})"),
           "missing field `screenshots`"},
          {listing_in_release(R"({"earlyAccess":true,"description":"d","screenshots":null})"),
           "invalid type: null, expected a sequence"},
          {listing_in_release(
               R"({"earlyAccess":true,"requirements":null,"description":"d","requirements":"r","screenshots":[]})"),
           "duplicate field `requirements`"},
          {listing_in_release(R"([false,"d",null,[]])"), "ok"},
          {listing_in_release(R"([false,"d"])"),
           "invalid length 3, expected struct Listing with 4 elements"},
          {listing_in_release(R"([false])"),
           "invalid length 1, expected struct Listing with 4 elements"},
          {listing_in_release(R"([false,"d",null,[],1])"), "trailing characters"},
          {listing_in_release(R"({"earlyAccess":true,"description":"d","screenshots":[)" + shot +
                              "]}"),
           "ok"},
          {listing_in_release(
               R"({"earlyAccess":true,"description":"d","screenshots":[{"URL":"u","alt":"a"}]})"),
           "unknown field `URL`, expected `url` or `alt`"},
          {listing_in_release(R"({"earlyAccess":true,"description":"d","screenshots":[["u"]]})"),
           "invalid length 1, expected struct Screenshot with 2 elements"},
          {listing_in_release(R"({"earlyAccess":true,"description":"d","screenshots":[)" + shot +
                              ",{\"url\":\"u\"}]}"),
           "missing field `alt`"},
          {files(R"({"path":"p","sha256":"s","size":0})"), "ok"},
          {files(R"({"path":"p","sha256":"s","size":18446744073709551615})"), "ok"},
          {files(R"({"path":"p","sha256":"s","size":18446744073709551616})"),
           "invalid type: floating point `18446744073709552000.0`, expected u64"},
          {files(R"({"path":"p","sha256":"s","size":-1})"),
           "invalid value: integer `-1`, expected u64"},
          {files(R"({"path":"p","sha256":"s","size":1.0})"),
           "invalid type: floating point `1.0`, expected u64"},
          {files(R"({"path":"p","sha256":"s","size":"1"})"),
           "invalid type: string \"1\", expected u64"},
          {files(R"({"path":"p","sha256":"s","size":null})"), "invalid type: null, expected u64"},
          {files(R"(["p","s",1])"), "ok"},
          {files(R"(["p","s"])"), "invalid length 2, expected struct ReleaseFile with 3 elements"},
          {files(R"({"path":"p","sha256":"s","size":1,"mode":1})"),
           "unknown field `mode`, expected one of `path`, `sha256`, `size`"},
          {recipe(""), "ok"},
          {recipe("baseFiles"), "missing field `baseFiles`"},
          {recipe("format,baseFiles"), "missing field `format`"},
          {release_with("assemblyRecipe", R"(["f","u","s",1,"p",[],[]])"), "ok"},
          {release_with("assemblyRecipe", R"(["f","u","s",1,"p",[]])"),
           "invalid length 6, expected struct AssemblyRecipe with 7 elements"},
          {release_with("assemblyRecipe", R"(["f","u","s",1,"p",[],[1]])"),
           "invalid type: integer `1`, expected a string"},
          {release_with("assemblyRecipe", R"({"x":1})"),
           "unknown field `x`, expected " + recipe_keys},
      },
      parse_manifest);
}

// The two screenshots mix the array and the object form in one list, which shows that the form is
// chosen for each record and not for the list.
TEST(NestedRecordReaders, ReadValuesExactly) {
  auto manifest = parse_manifest(release_with(
      "listing",
      R"({"earlyAccess":true,"description":"D","requirements":"","screenshots":[["u1","a1"],{"alt":"a2","url":"u2"}]})"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The reference reaches through the optional into the manifest. It needs the listing to be
  // present, which the document above provides, and the manifest to outlive it.
  const Listing& listing = *manifest->games.at(0).listing;
  EXPECT_TRUE(listing.earlyAccess);
  EXPECT_EQ(listing.description, "D");
  // An empty string is a present value and must not be folded into "no requirements".
  EXPECT_EQ(listing.requirements, std::optional<std::string>(""));
  ASSERT_EQ(listing.screenshots.size(), 2u);
  // The object gives alt before url, yet the result has url first, because the members were
  // matched by name.
  EXPECT_EQ(listing.screenshots[1], (Screenshot{"u2", "a2"}));
  // These values come from the default entries of release_entries(), since only the listing was
  // replaced here. A change to that helper's file entry has to be followed here.
  const ReleaseFile& file = manifest->games.at(0).files.at(0);
  EXPECT_EQ(file.path, "bin/alpha");
  EXPECT_EQ(file.size, 20u);
}

TEST(StringReading, EscapesSurrogatesAndUtf8) {
  auto channel = [](const std::string& raw) { return manifest_with("channel", raw); };
  // The refused raw bytes are, in turn, a sequence cut short, an overlong form, an encoded
  // surrogate, a code point above U+10FFFF and a byte that UTF-8 never uses. Control characters
  // below 0x20 must be escaped, but 0x7F may stand as it is. The two rows with a handwritten
  // document have to end inside the string, which the helper would close.
  expect_cases(
      {
          {channel(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"), "ok"},
          {channel(R"("\x")"), "invalid escape"},
          {channel(R"("\u12G4")"), "invalid escape"},
          {R"({"channel":"\u12)", "EOF while parsing a string"},
          {channel(R"("\ude00")"), "lone leading surrogate in hex escape"},
          {channel(R"("\ud83dx")"), "unexpected end of hex escape"},
          {channel(R"("\ud83d\n")"), "unexpected end of hex escape"},
          {channel(R"("\ud83d\u0041")"), "lone leading surrogate in hex escape"},
          {channel("\"caf\xC3\xA9\""), "ok"},
          {channel("\"\xF0\x9F\x98\x80\""), "ok"},
          {channel("\"\xC3\""), "invalid unicode code point"},
          {channel("\"\xC0\xAF\""), "invalid unicode code point"},
          {channel("\"\xED\xA0\x80\""), "invalid unicode code point"},
          {channel("\"\xF4\x90\x80\x80\""), "invalid unicode code point"},
          {channel("\"\xFF\""), "invalid unicode code point"},
          {channel("\"a\x01\""),
           "control character (\\u0000-\\u001F) found while parsing a string"},
          {R"({"channel":"abc)", "EOF while parsing a string"},
          {channel("\"\x7F\""), "ok"},
      },
      parse_manifest);
  // An "ok" row proves only that the text was accepted, so the same escapes are read again to
  // compare the decoded bytes.
  auto decoded = parse_manifest(channel(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->channel, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

// Error texts print a floating point number as a plain decimal without an exponent, and with ".0"
// when it is whole. The digits are the shortest that read back as the same double.
TEST(InvalidTypeDescriptions, NameTheFoundValue) {
  // channel expects a string, so any other valid value ends up described in the error.
  auto found = [](const std::string& raw) {
    return error_of(parse_manifest(manifest_with("channel", raw)));
  };
  EXPECT_EQ(found("1.5"), "invalid type: floating point `1.5`, expected a string");
  EXPECT_EQ(found("1e20"),
            "invalid type: floating point `100000000000000000000.0`, expected a string");
  EXPECT_EQ(found("-1.25e17"),
            "invalid type: floating point `-125000000000000000.0`, expected a string");
  // A double can't hold all these digits. Seventeen are printed, 12345678901234568, and zeros fill
  // the remaining places.
  EXPECT_EQ(found("1234567890123456789012.5"),
            "invalid type: floating point `1234567890123456800000.0`, expected a string");
  EXPECT_EQ(found("123456.789"), "invalid type: floating point `123456.789`, expected a string");
  EXPECT_EQ(found("0.001"), "invalid type: floating point `0.001`, expected a string");
  EXPECT_EQ(found("1.5e-7"), "invalid type: floating point `0.00000015`, expected a string");
  EXPECT_EQ(found("-2.5e-10"), "invalid type: floating point `-0.00000000025`, expected a string");
  // A number too small for a double becomes zero and is accepted as a number, whereas one too
  // large, such as 1e999, is refused as out of range.
  EXPECT_EQ(found("1e-400"), "invalid type: floating point `0.0`, expected a string");
  EXPECT_EQ(found("false"), "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(found("-12"), "invalid type: integer `-12`, expected a string");
  EXPECT_EQ(error_of(parse_manifest(manifest_with("schema", R"("a\"b\n\u0001")"))),
            "invalid type: string \"a\\\"b\\n\\u{1}\", expected u32");
  // 0x7F and U+0085 count as control characters for the message although the reader accepts them,
  // while the printable U+00E9 is left as its UTF-8 bytes.
  EXPECT_EQ(error_of(parse_manifest(manifest_with("schema", R"("\u007f\u0085\u00e9\t")"))),
            "invalid type: string \"\\u{7f}\\u{85}\xC3\xA9\\t\", expected u32");
}

}  // namespace
}  // namespace vantmoor::records
