// Writing records: key order, omitted-versus-null, map order, escaping, and
// the stored release form that names approval records.
#include <gtest/gtest.h>

#include <string>

#include "records/record_io.h"
#include "records/record_test_support.h"

namespace vantmoor::records {
namespace {

// An unset listing or recipe leaves its key out entirely, while localOnly is written even when
// false. Key order is part of the expected text, so moving a field in the writer changes the
// stored form and fails here.
TEST(RecordWriter, ReleaseKeysInOrderWithOmittedOptionals) {
  Release r = testing::plain_release();
  EXPECT_EQ(stored_release_form(r),
            R"({"id":"alpha","title":"Alpha","version":"1.0","protocol":"p",)"
            R"("archiveUrl":"https://example.test/a.zip","archiveSha256":"aa","archiveSize":10,)"
            R"("unpackedSize":20,"executable":"bin/alpha","files":[],"changelog":"c",)"
            R"("adapter":"ad","localOnly":false})");

  // Builds on the same release, now with both optional records present. Requirements stays unset,
  // so its key vanishes from inside the listing too. The base archive size is the largest 64-bit
  // value and must come out digit for digit; passing through a double would round it to
  // 18446744073709551616.
  r.files = {{"bin/alpha", "bb", 20}};
  r.listing = Listing{true, "D", std::nullopt, {{"u", "a"}}};
  r.localOnly = true;
  r.assemblyRecipe = AssemblyRecipe{"f", "bu", "bs", UINT64_MAX, "pp", {{"x", "y", 0}}, {"b1"}};
  EXPECT_EQ(stored_release_form(r),
            R"({"id":"alpha","title":"Alpha","version":"1.0","protocol":"p",)"
            R"("archiveUrl":"https://example.test/a.zip","archiveSha256":"aa","archiveSize":10,)"
            R"("unpackedSize":20,"executable":"bin/alpha",)"
            R"("files":[{"path":"bin/alpha","sha256":"bb","size":20}],"changelog":"c",)"
            R"("adapter":"ad","listing":{"earlyAccess":true,"description":"D",)"
            R"("screenshots":[{"url":"u","alt":"a"}]},"localOnly":true,)"
            R"("assemblyRecipe":{"format":"f","baseArchiveUrl":"bu","baseArchiveSha256":"bs",)"
            R"("baseArchiveSize":18446744073709551615,"patchPath":"pp",)"
            R"("payloadFiles":[{"path":"x","sha256":"y","size":0}],"baseFiles":["b1"]}})");

  // An empty text is still a value: the key returns with "" between description and screenshots,
  // unlike the unset case above.
  r.listing->requirements = "";
  std::string listing;
  serialize_listing(*r.listing, listing);
  EXPECT_EQ(listing, R"({"earlyAccess":true,"description":"D","requirements":"",)"
                     R"("screenshots":[{"url":"u","alt":"a"}]})");
}

TEST(RecordWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c)
    all_controls.push_back(static_cast<char>(c));
  std::string out;
  escape_json_string(out, all_controls);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  out.clear();
  // Slash, DEL (0x7F) and multi-byte UTF-8 pass through unescaped. The literal is split after \x7F
  // because the following 'e' is a hex digit and would otherwise become part of the escape.
  escape_json_string(out,
                     "a\"b\\c/d\x7F"
                     "e\xC3\xA9\xF0\x9F\x98\x80 ");
  EXPECT_EQ(out,
            "\"a\\\"b\\\\c/d\x7F"
            "e\xC3\xA9\xF0\x9F\x98\x80 \"");
  out.clear();
  escape_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(RecordWriter, StoredFormIgnoresFeedFormatting) {
  // Already uses the writer's key order and spacing, which lets the last comparison derive the
  // stored form from this text.
  const std::string compact =
      R"({"id":"alpha","title":"A/B","version":"1","protocol":"p","archiveUrl":"https://x/a.zip",)"
      R"("archiveSha256":"aa","archiveSize":1,"unpackedSize":2,"executable":"e",)"
      R"("files":[{"path":"a/b","sha256":"s","size":3}],"changelog":"é","adapter":"ad",)"
      R"("listing":{"earlyAccess":false,"description":"d","screenshots":[]}})";
  const std::string pretty = R"(
    {
      "listing" : { "screenshots" : [ ], "description" : "d", "earlyAccess" : false },
      "adapter" : "ad", "changelog" : "\u00e9",
      "files" : [ [ "a\/b", "s", 3 ] ],
      "executable" : "e", "unpackedSize" : 2, "archiveSize" : 1,
      "archiveSha256" : "aa", "archiveUrl" : "https:\/\/x\/a.zip",
      "protocol" : "p", "version" : "1", "title" : "A\/B", "id" : "\u0061lpha"
    })";
  auto a = parse_manifest(testing::manifest_with_release(compact));
  auto b = parse_manifest(testing::manifest_with_release(pretty));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(stored_release_form(a->games[0]), stored_release_form(b->games[0]));
  // Cuts the closing brace and adds localOnly, which the feed text lacks and the writer always
  // emits. This works because localOnly comes right after the listing and there is no recipe to
  // follow it.
  EXPECT_EQ(stored_release_form(a->games[0]),
            compact.substr(0, compact.size() - 1) + ",\"localOnly\":false}");

  // The counterpart to the equality above: a real difference, one file size going from 3 to 4,
  // must give another form.
  Release changed = a->games[0];
  changed.files[0].size = 4;
  EXPECT_NE(stored_release_form(changed), stored_release_form(a->games[0]));
}

TEST(RecordWriter, SettingsInstalledAndStateWriteNulls) {
  Settings s = default_settings();
  // The default endpoints depend on the build's host, so fixed texts replace them to keep the
  // expected output the same in every build.
  s.releaseEndpoint = "e";
  s.launcherUpdateEndpoint = "l";
  s.serverPort = 0;
  std::string out;
  serialize_settings(s, out);
  EXPECT_EQ(
      out,
      R"({"releaseEndpoint":"e","channel":"stable","autoUpdate":true,)"
      R"("autoUpdateLauncher":true,"serverHost":"","serverName":"","serverPort":0,)"
      R"("networkMode":"public","discPath":null,"launcherUpdateEndpoint":"l","playerName":""})");

  out.clear();
  // Here empty optionals are written as null, whereas a release omits them.
  serialize_installed(Installed{}, out);
  EXPECT_EQ(out, R"({"current":null,"previous":null,"skippedDigest":null})");

  PersistentState state;
  state.settings = s;
  // Inserted out of order on purpose. Keys are written in byte order: "B" (0x42) precedes "a"
  // (0x61), and "a" precedes "ab" because it is a prefix of it.
  for (const char* key : {"b", "B", "a", "ab"})
    state.installed[key] = Installed{};
  state.highestSequences["stable"] = 3;
  out.clear();
  serialize_persistent_state(state, out);
  const std::string installed = R"({"current":null,"previous":null,"skippedDigest":null})";
  std::string settings;
  // Reuses the serializer for the nested part, whose exact text was already checked above.
  serialize_settings(s, settings);
  EXPECT_EQ(out,
            "{\"settings\":" + settings + ",\"installed\":{\"B\":" + installed +
                ",\"a\":" + installed + ",\"ab\":" + installed + ",\"b\":" + installed +
                "},\"highestSequences\":{\"stable\":3},\"discSha256\":null,\"discSize\":null}");

  // Empty maps are written as {}, not as null or a missing key.
  PersistentState empty;
  empty.settings = s;
  out.clear();
  serialize_persistent_state(empty, out);
  EXPECT_EQ(out,
            "{\"settings\":" + settings +
                ",\"installed\":{},\"highestSequences\":{},\"discSha256\":null,\"discSize\":null}");
}

TEST(RecordWriter, GameViewAndDownloadProgress) {
  // Fields left unset show the row's defaults: null for the optional ones and false for the flags.
  GameView row;
  row.archiveSize = 5;
  row.unpackedSize = 6;
  row.id = "g";
  row.title = "G";
  row.availableVersion = "2";
  row.status = STATUS_NOT_INSTALLED;
  row.changelog = "c";
  std::string out;
  serialize_game_view(row, out);
  EXPECT_EQ(out,
            R"({"listing":null,"archiveSize":5,"unpackedSize":6,"updateSkipped":false,"id":"g",)"
            R"("title":"G","installedVersion":null,"installedDigest":null,"availableVersion":"2",)"
            R"("status":"not-installed","changelog":"c","protocol":null,"canRollback":false,)"
            R"("requiresDisc":false,"localOnly":false})");
  out.clear();
  // Positional initialisation, so the values rely on the struct's field order. The total is again
  // the 64-bit maximum, to catch a narrowing or signed conversion.
  serialize_download_progress(
      DownloadProgress{"g", PHASE_DOWNLOADING, 1, 18446744073709551615u, "m"}, out);
  EXPECT_EQ(out, R"({"gameId":"g","phase":"downloading","received":1,"total":18446744073709551615,)"
                 R"("message":"m"})");
}

}  // namespace
}  // namespace vantmoor::records
