/*
 * Starts from one release that passes validate_release, changes a field or two, and compares the
 * resulting message, an empty string meaning accepted. The first table covers each rule and its
 * limits; the second breaks two rules at once to fix the order in which they are checked. Several
 * rules share one message, so a changed field must leave the rest of the release valid, or a case
 * could pass for the wrong reason.
 */
#include "security/release_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace vantmoor::security {
namespace {

using records::Release;

const TrustPolicy kPolicy{"https://dist.test"};
const std::string kSha = std::string(64, 'a');

// Every case depends on this release being valid. Its parts are linked: the screenshot name starts
// with the id, the executable is in the file list, and the file sizes add up to the unpacked size.
Release valid_release() {
  Release r;
  r.id = "star-game";
  r.title = "Star Game";
  r.version = "1.0.0";
  r.protocol = "portable-v1";
  r.adapter = "windows-portable";
  r.archiveSha256 = kSha;
  r.archiveUrl = kPolicy.distribution_origin + "/distribution/stable/files/" + kSha + "/star.zip";
  r.archiveSize = 1000;
  // Equals 10 + 20, the sizes of the two files below.
  r.unpackedSize = 30;
  r.executable = "bin/game.exe";
  // The first path must repeat the executable exactly, including letter case. Two different
  // folders give the collision cases something to collide with.
  r.files = {{"bin/game.exe", std::string(64, '1'), 10}, {"data/a.bin", std::string(64, '2'), 20}};
  r.listing = records::Listing{
      false,
      "A game about stars.",
      "4 GB RAM",
      {{kPolicy.distribution_origin + "/media/star-game-title_1.png", "Title screen"}}};
  return r;
}

// Turns success into an empty string, so that one table can hold accepted and refused releases.
std::string outcome(const Release& release) {
  auto result = validate_release(release, kPolicy);
  return result ? "" : result.error();
}

struct Case {
  const char* name;
  // Works on a fresh valid release, so a case lists only what it breaks.
  std::function<void(Release&)> change;
  const char* expected;
};

// These messages serve more than one rule each. For example, kSizes stands for a bad archive size,
// unpacked size, digest or file count.
constexpr const char* kListing = "Release listing exceeds its limits";
constexpr const char* kShotOrigin = "Invalid screenshot origin or game";
constexpr const char* kShotFormat = "Invalid screenshot format";
constexpr const char* kShotName = "Invalid screenshot filename or description";
constexpr const char* kMetadata = "Release metadata exceeds its limits";
constexpr const char* kSizes = "Invalid release size, hash, or file count";
constexpr const char* kDuplicate = "Release contains a duplicate file or invalid hash";
constexpr const char* kInventory = "Release file inventory does not match its package metadata";

// Replaces the whole list by one screenshot, so no other entry can decide the outcome. The release
// must still have its listing.
void set_shot(Release& r, std::string url, std::string alt = "Alt") {
  r.listing->screenshots = {{std::move(url), std::move(alt)}};
}
// The rest has to begin with the game's id and a hyphen, as in "star-game-a.png", unless a case
// wants the origin message.
std::string media(const std::string& rest) {
  return kPolicy.distribution_origin + "/media/" + rest;
}

TEST(ValidateRelease, EachStepsMessage) {
  // Limits come in pairs, the last accepted value and the first refused one: 8589934592 bytes is 8
  // GiB and passes, one more does not. An ideographic space (U+3000) counts as blank, so a
  // description made of such characters is empty. The case with 100001 files adds entries without
  // paths, and still gets the count message, so the count is checked before the entries.
  const Case cases[] = {
      {"valid", [](Release&) {}, ""},
      {"no listing", [](Release& r) { r.listing.reset(); }, ""},
      {"id with dot first", [](Release& r) { r.id = ".star"; }, "Invalid game ID"},
      {"id 81 bytes", [](Release& r) { r.id = std::string(81, 'a'); }, "Invalid game ID"},
      {"id with blank", [](Release& r) { r.id = "star game"; }, "Invalid game ID"},
      {"id con", [](Release& r) { r.id = "con"; }, "Package contains a reserved Windows filename"},
      {"id trailing dot", [](Release& r) { r.id = "star."; },
       "Package contains an unsafe Windows path"},
      {"description blank", [](Release& r) { r.listing->description = " \t\u3000"; }, kListing},
      {"description 4096", [](Release& r) { r.listing->description = std::string(4096, 'd'); }, ""},
      {"description 4097", [](Release& r) { r.listing->description = std::string(4097, 'd'); },
       kListing},
      {"requirements blank", [](Release& r) { r.listing->requirements = "  "; }, kListing},
      {"requirements 2049", [](Release& r) { r.listing->requirements = std::string(2049, 'r'); },
       kListing},
      {"9 screenshots",
       [](Release& r) {
         // One more than the limit; each entry is valid by itself.
         r.listing->screenshots.assign(9, {media("star-game-a.png"), "alt"});
       },
       kListing},
      {"8 screenshots",
       [](Release& r) {
         // Exactly at the limit. The entries are identical, which is accepted: screenshots need
         // not differ.
         r.listing->screenshots.assign(8, {media("star-game-a.png"), "alt"});
       },
       ""},
      {"shot of another game", [](Release& r) { set_shot(r, media("other-a.png")); }, kShotOrigin},
      {"shot on another host",
       [](Release& r) { set_shot(r, "https://evil.test/media/star-game-a.png"); }, kShotOrigin},
      {"shot JPG", [](Release& r) { set_shot(r, media("star-game-a.JPG")); }, kShotFormat},
      {"shot gif", [](Release& r) { set_shot(r, media("star-game-a.gif")); }, kShotFormat},
      {"shot too short", [](Release& r) { set_shot(r, media("star-game-png")); }, kShotFormat},
      {"shot jpg", [](Release& r) { set_shot(r, media("star-game-a.jpg")); }, ""},
      {"shot empty name", [](Release& r) { set_shot(r, media("star-game-.png")); }, kShotName},
      {"shot name 96",
       [](Release& r) { set_shot(r, media("star-game-" + std::string(96, 'n') + ".png")); }, ""},
      {"shot name 97",
       [](Release& r) { set_shot(r, media("star-game-" + std::string(97, 'n') + ".png")); },
       kShotName},
      {"shot name dot", [](Release& r) { set_shot(r, media("star-game-a.b.png")); }, kShotName},
      {"alt blank", [](Release& r) { set_shot(r, media("star-game-a.png"), " "); }, kShotName},
      {"alt tab", [](Release& r) { set_shot(r, media("star-game-a.png"), "a\tb"); }, kShotName},
      {"alt U+0085", [](Release& r) { set_shot(r, media("star-game-a.png"), "a\xc2\x85z"); },
       kShotName},
      {"alt DEL", [](Release& r) { set_shot(r, media("star-game-a.png"), "a\x7f"); }, kShotName},
      {"alt 401", [](Release& r) { set_shot(r, media("star-game-a.png"), std::string(401, 'a')); },
       kShotName},
      {"alt U+00A0 inside", [](Release& r) { set_shot(r, media("star-game-a.png"), "a\xc2\xa0z"); },
       ""},
      {"id upper case",
       [](Release& r) {
         r.id = "Game-1";
         // The remaining screenshot is named for star-game. It would no longer match the new id,
         // and the listing is checked before the letter case of the id.
         r.listing->screenshots.clear();
       },
       "Game IDs must be lowercase"},
      {"version with blank", [](Release& r) { r.version = "1.0 beta"; }, "Invalid version"},
      {"version beta", [](Release& r) { r.version = "1.0.0-beta_2"; }, ""},
      {"title 160", [](Release& r) { r.title = std::string(160, 't'); }, ""},
      {"title 161", [](Release& r) { r.title = std::string(161, 't'); }, kMetadata},
      {"title empty", [](Release& r) { r.title.clear(); }, kMetadata},
      {"changelog 131073", [](Release& r) { r.changelog = std::string(131073, 'c'); }, kMetadata},
      {"protocol empty", [](Release& r) { r.protocol.clear(); }, kMetadata},
      {"protocol 121", [](Release& r) { r.protocol = std::string(121, 'p'); }, kMetadata},
      {"wrong protocol", [](Release& r) { r.protocol = "portable-v2"; },
       "This game requires an unsupported launcher adapter"},
      {"crossed pair", [](Release& r) { r.protocol = "fixture-v1"; },
       "This game requires an unsupported launcher adapter"},
      {"local only", [](Release& r) { r.localOnly = true; },
       "Private local-build receipts are unavailable in this launcher"},
      {"url invalid", [](Release& r) { r.archiveUrl = "not a url"; }, "Release URL is invalid"},
      {"url localhost http",
       [](Release& r) {
         // The fixture pair is the one that may use plain HTTP, so the refusal here is due to the
         // host: the name localhost is not a literal loopback address.
         r.adapter = "fixture";
         r.protocol = "fixture-v1";
         r.archiveUrl = "http://localhost/p.zip";
       },
       "Release URLs must use HTTPS (literal loopback HTTP is allowed for local tests) and "
       "contain no credentials"},
      {"url with user", [](Release& r) { r.archiveUrl = "https://u@dist.test/p.zip"; },
       "Release URLs must use HTTPS (literal loopback HTTP is allowed for local tests) and "
       "contain no credentials"},
      {"loopback http portable", [](Release& r) { r.archiveUrl = "http://127.0.0.1/p.zip"; },
       "Plain HTTP packages are allowed only for the harmless local fixture"},
      {"loopback http fixture",
       [](Release& r) {
         // Adapter and protocol have to change together, as a mixed pair is refused as
         // unsupported.
         r.adapter = "fixture";
         r.protocol = "fixture-v1";
         // A literal loopback address with a port is accepted for the fixture. The same scheme
         // with the portable adapter is refused in the case above.
         r.archiveUrl = "http://127.0.0.1:9000/p.zip";
       },
       ""},
      {"archive size 0", [](Release& r) { r.archiveSize = 0; }, "Release archive size is empty"},
      {"archive size 8 GiB", [](Release& r) { r.archiveSize = 8589934592; }, ""},
      {"archive size 8 GiB + 1", [](Release& r) { r.archiveSize = 8589934593; }, kSizes},
      {"digest upper case", [](Release& r) { r.archiveSha256 = std::string(64, 'A'); }, kSizes},
      {"digest 63", [](Release& r) { r.archiveSha256 = std::string(63, 'a'); }, kSizes},
      {"unpacked 0", [](Release& r) { r.unpackedSize = 0; }, kSizes},
      {"unpacked 16 GiB + 1", [](Release& r) { r.unpackedSize = 17179869185; }, kSizes},
      {"no files", [](Release& r) { r.files.clear(); }, kSizes},
      {"100001 files", [](Release& r) { r.files.resize(100001); }, kSizes},
      {"executable unsafe", [](Release& r) { r.executable = "../game.exe"; },
       "Package contains an unsafe Windows path"},
      {"executable EXE",
       [](Release& r) {
         // The extension is compared with its letter case, so ".EXE" is not accepted.
         r.executable = "bin/game.EXE";
         // Kept equal to the executable, so the case cannot fail for a missing file list entry.
         r.files[0].path = "bin/game.EXE";
       },
       "Only a signed package's Windows executable may be launched"},
      {"file path backslash", [](Release& r) { r.files[1].path = "data\\a.bin"; },
       "Package contains an unsafe path"},
      {"file hash upper", [](Release& r) { r.files[1].sha256 = std::string(64, 'B'); }, kDuplicate},
      {"duplicate by case",
       [](Release& r) {
         // Differs from the path added below only in letter case. Windows would put both in the
         // same place, so they count as duplicates.
         r.files[1].path = "Data/a.bin";
         // The hash is well formed because a bad one gives the same message, and the size of 0
         // keeps the total at 30.
         r.files.push_back({"data/A.BIN", std::string(64, '3'), 0});
       },
       kDuplicate},
      {"size overflow",
       [](Release& r) {
         // The largest 64-bit value plus the 1 below would wrap round to 0, so the addition has to
         // be checked before the total is compared.
         r.files[0].size = std::numeric_limits<std::uint64_t>::max();
         r.files[1].size = 1;
       },
       "Package size overflow"},
      {"file/folder collision",
       [](Release& r) {
         // A file called BIN meets the folder of bin/game.exe. The collision is found although the
         // letter case differs.
         r.files.push_back({"BIN", std::string(64, '3'), 0});
       },
       "Package has a file/directory collision"},
      {"deep collision",
       [](Release& r) {
         // Here data/a.bin is already a file and would also have to be a folder, so parents below
         // the top level are looked at too.
         r.files.push_back({"data/a.bin/x", std::string(64, '3'), 0});
       },
       "Package has a file/directory collision"},
      {"executable not listed", [](Release& r) { r.executable = "bin/other.exe"; }, kInventory},
      {"executable listed by other case", [](Release& r) { r.executable = "BIN/game.exe"; },
       kInventory},
      {"sizes do not add up", [](Release& r) { r.unpackedSize = 31; }, kInventory},
      {"assembly recipe", [](Release& r) { r.assemblyRecipe = records::AssemblyRecipe{}; },
       "This launcher accepts complete signed packages only"},
  };
  for (const auto& c : cases) {
    // A new copy for each case; changes would otherwise pile up and the first fault would mask the
    // later ones.
    Release release = valid_release();
    c.change(release);
    EXPECT_EQ(outcome(release), c.expected) << c.name;
  }
}

TEST(ValidateRelease, FirstFailingStepWins) {
  // Each case holds two faults and names the one that must be reported. Moving a check in
  // validate_release can change these messages even if every single rule still works.
  const Case cases[] = {
      {"bad id before bad listing",
       [](Release& r) {
         r.id = ".x";
         r.listing->description = "";
       },
       "Invalid game ID"},
      {"listing before upper-case id",
       [](Release& r) {
         r.id = "Game-1";
         // Removes the screenshots that no longer fit the id, leaving the blank description as the
         // only fault in the listing.
         r.listing->screenshots.clear();
         r.listing->description = " ";
       },
       kListing},
      {"upper-case id before version",
       [](Release& r) {
         r.id = "Game-1";
         // Without a listing there is nothing to fail before the id's letter case is looked at.
         r.listing.reset();
         r.version = "";
       },
       "Game IDs must be lowercase"},
      {"metadata before adapter",
       [](Release& r) {
         r.title = "";
         // Leaves the protocol at portable-v1, which makes a mixed pair and thus a second fault.
         r.adapter = "fixture";
       },
       kMetadata},
      {"adapter before local only",
       [](Release& r) {
         r.adapter = "other";
         r.localOnly = true;
       },
       "This game requires an unsupported launcher adapter"},
      {"url before sizes",
       [](Release& r) {
         r.archiveUrl = "";
         r.archiveSize = 0;
       },
       "Release URL is invalid"},
      {"empty archive before hash",
       [](Release& r) {
         // An empty archive has a message of its own, while a bad hash falls under kSizes, so the
         // two can be told apart.
         r.archiveSize = 0;
         r.archiveSha256 = "";
       },
       "Release archive size is empty"},
      {"inventory paths before collisions",
       [](Release& r) {
         // Collides with the bin folder and comes before the bad path in the list. The path is
         // still reported, so all paths are checked before collisions are looked for.
         r.files.push_back({"bin", std::string(64, '3'), 0});
         r.files.push_back({"x//y", std::string(64, '4'), 0});
       },
       "Package contains an unsafe Windows path"},
      {"collision before inventory totals",
       [](Release& r) {
         // The 5 extra bytes make the total 35 against an unpacked size of 30, a second fault that
         // must not be the one reported.
         r.files.push_back({"bin", std::string(64, '3'), 5});
       },
       "Package has a file/directory collision"},
      {"inventory before recipe",
       [](Release& r) {
         // Not 0, since that would fail earlier with kSizes. A value of 1 is within the limits and
         // only disagrees with the files' total of 30.
         r.unpackedSize = 1;
         r.assemblyRecipe = records::AssemblyRecipe{};
       },
       kInventory},
  };
  for (const auto& c : cases) {
    Release release = valid_release();
    c.change(release);
    EXPECT_EQ(outcome(release), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vantmoor::security
