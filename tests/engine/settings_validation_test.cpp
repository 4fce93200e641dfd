/*
 * Checks the rules for settings with two tables. The first changes the default settings row by row
 * and compares the message from validate_settings, or its success, with the expected one. Rows
 * named "x before y" break two rules at once and so fix the order in which the rules are applied.
 * The second table asks ipv4_allowed_for_mode directly about addresses on both sides of each
 * range's edge, for every connection mode and for two unknown ones.
 */
#include "engine/settings_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/record_io.h"

namespace vantmoor::engine {
namespace {

using records::Settings;

// Stands in the message column for "accepted"; the test puts it in place of an error when
// validation succeeds.
constexpr const char* kPass = "";
// Shared by both endpoints. They differ on loopback HTTP: the release endpoint accepts it, while
// the launcher endpoint refuses it with a message of its own. Plain HTTP to another host,
// credentials and a fragment lead to this text.
constexpr const char* kNotHttps =
    "Release URLs must use HTTPS (literal loopback HTTP is allowed for local tests) and contain "
    "no credentials";

// One row: a change applied to fresh default settings, so rows neither depend on each other nor on
// their order.
struct Case {
  const char* name;
  std::function<void(Settings&)> change;
  std::string message;  // kPass when the settings are valid
};

std::function<void(Settings&)> host(std::string host, std::string mode) {
  return [host, mode](Settings& s) {
    s.serverHost = host;
    s.networkMode = mode;
  };
}

// The limits its rows probe: 16 characters pass and 17 do not, a hyphen may stand inside or last
// but not first, and an empty name is accepted although the message speaks of 1–16. Windows device
// names are refused in either letter case, with the message used for package file names.
std::function<void(Settings&)> player(std::string name) {
  return [name](Settings& s) { s.playerName = name; };
}

// The length limit counts bytes, not letters, and control characters are refused, including the
// two-byte ones: U+009F is the last of those and fails, while U+00A0 right after it passes.
std::function<void(Settings&)> server_name(std::string name) {
  return [name](Settings& s) { s.serverName = name; };
}

// 253 bytes of valid labels, and one byte more.
const std::string kLongestHost = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(61, 'd');

// Grouped in the order in which the rules are applied. The longest host is 63 + 1 + 63 + 1 + 63 +
// 1 + 61 = 253 bytes. One more "d" makes its last label 62 bytes, which a label may have, so only
// the total length of 254 can be the reason for refusal. The table has to stay below kLongestHost,
// because objects at this level are initialized from top to bottom within a file.
const std::vector<Case> kCases = {
    {"defaults", [](Settings&) {}, kPass},
    // Channel.
    {"experimental channel", [](Settings& s) { s.channel = "experimental"; }, kPass},
    {"capitalised channel", [](Settings& s) { s.channel = "Stable"; },
     "Choose Stable or Experimental"},
    {"empty channel", [](Settings& s) { s.channel = ""; }, "Choose Stable or Experimental"},
    {"channel before mode",
     [](Settings& s) {
       // Neither value exists, but only the channel is reported: checking ends at the first broken
       // rule.
       s.channel = "beta";
       s.networkMode = "wan";
     },
     "Choose Stable or Experimental"},
    // Connection mode and port.
    {"lan mode", [](Settings& s) { s.networkMode = "lan"; }, kPass},
    {"tailscale mode", [](Settings& s) { s.networkMode = "tailscale"; }, kPass},
    {"capitalised mode", [](Settings& s) { s.networkMode = "LAN"; },
     "Choose Internet server, Tailscale or LAN networking"},
    {"empty mode", [](Settings& s) { s.networkMode = ""; },
     "Choose Internet server, Tailscale or LAN networking"},
    {"mode before port",
     [](Settings& s) {
       // The mode's message must win over the one for port 0.
       s.networkMode = "";
       s.serverPort = 0;
     },
     "Choose Internet server, Tailscale or LAN networking"},
    {"port 0", [](Settings& s) { s.serverPort = 0; }, "Server port must be between 1 and 65535"},
    {"port 1", [](Settings& s) { s.serverPort = 1; }, kPass},
    {"port 65535", [](Settings& s) { s.serverPort = 65535; }, kPass},
    // Server display name.
    {"name of 64 bytes", server_name(std::string(64, 'n')), kPass},
    {"name of 65 bytes", server_name(std::string(65, 'n')), "Server display name is invalid"},
    {"name of 32 two-byte letters", server_name([] {
       // The letter takes two bytes in UTF-8, so 32 of them make exactly 64 bytes. The lambda is
       // called on the spot, and server_name gets the finished string.
       std::string name;
       for (int i = 0; i < 32; ++i)
         name += "é";
       return name;
     }()),
     kPass},
    {"name of 33 two-byte letters", server_name([] {
       // 33 letters are 66 bytes: refused, though far fewer than 64 characters.
       std::string name;
       for (int i = 0; i < 33; ++i)
         name += "é";
       return name;
     }()),
     "Server display name is invalid"},
    {"name with a tab", server_name("My\tServer"), "Server display name is invalid"},
    {"name with DEL", server_name("My\x7fServer"), "Server display name is invalid"},
    {"name with U+0085", server_name("My\xc2\x85Server"), "Server display name is invalid"},
    {"name with U+009F", server_name("My\xc2\x9fServer"), "Server display name is invalid"},
    {"name with U+00A0", server_name("My\xc2\xa0Server"), kPass},
    {"port before name",
     [](Settings& s) {
       // Port 0 and a name made of a tab are both invalid; the port is checked first.
       s.serverPort = 0;
       s.serverName = "\t";
     },
     "Server port must be between 1 and 65535"},
    // Server host: host names pass in every mode.
    {"host name, public", host("play.example", "public"), kPass},
    {"host name, lan", host("play.example", "lan"), kPass},
    {"host name, tailscale", host("play.example", "tailscale"), kPass},
    {"host of 253 bytes", host(kLongestHost, "public"), kPass},
    {"host of 254 bytes", host(kLongestHost + "d", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"host with port", host("play.example:7777", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"address with port", host("8.8.8.8:7777", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"host ending in a dot", host("play.example.", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"URL", host("https://play.example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"user name", host("me@play.example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"empty label", host("play..example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"label starting with a hyphen", host("-play.example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"label of 64 bytes", host(std::string(64, 'a') + ".example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"non-ASCII host", host("spiel.bücher.example", "public"),
     "Enter a server IPv4 address or hostname, without a URL or port"},
    {"name before host",
     [](Settings& s) {
       // One byte too long, together with a host that carries a port. The name's message shows
       // that it is checked before the host.
       s.serverName = std::string(65, 'n');
       s.serverHost = "a:1";
     },
     "Server display name is invalid"},
    // Literal addresses per mode.
    {"192.168.1.20 lan", host("192.168.1.20", "lan"), kPass},
    {"192.168.1.20 public", host("192.168.1.20", "public"),
     "Server address is not allowed by the selected connection mode"},
    {"192.168.1.20 tailscale", host("192.168.1.20", "tailscale"),
     "Server address is not allowed by the selected connection mode"},
    {"100.100.5.5 lan", host("100.100.5.5", "lan"), kPass},
    {"100.100.5.5 tailscale", host("100.100.5.5", "tailscale"), kPass},
    {"100.100.5.5 public", host("100.100.5.5", "public"),
     "Server address is not allowed by the selected connection mode"},
    {"8.8.8.8 public", host("8.8.8.8", "public"), kPass},
    {"8.8.8.8 lan", host("8.8.8.8", "lan"),
     "Server address is not allowed by the selected connection mode"},
    {"8.8.8.8 tailscale", host("8.8.8.8", "tailscale"),
     "Server address is not allowed by the selected connection mode"},
    {"0.0.0.0 public", host("0.0.0.0", "public"),
     "Server address is not allowed by the selected connection mode"},
    {"255.255.255.255 public", host("255.255.255.255", "public"),
     "Server address is not allowed by the selected connection mode"},
    // Invalid dotted numbers.
    {"leading zero", host("010.0.0.1", "lan"), "Server IPv4 address is invalid"},
    {"three numbers", host("1.2.3", "public"), "Server IPv4 address is invalid"},
    {"five numbers", host("1.2.3.4.5", "public"), "Server IPv4 address is invalid"},
    {"number above 255", host("256.1.1.1", "public"), "Server IPv4 address is invalid"},
    {"number of four digits", host("1.2.3.0255", "public"), "Server IPv4 address is invalid"},
    {"digits only", host("12345", "public"), "Server IPv4 address is invalid"},
    {"digits with a letter", host("1.2.3.4a", "public"), kPass},
    // Player name.
    {"empty player name", player(""), kPass},
    {"player name of 16", player("abcdefghijklmnop"), kPass},
    {"player name of 17", player("abcdefghijklmnopq"),
     "Player profile name must be 1–16 letters, numbers or hyphens"},
    {"inner hyphen", player("night-owl"), kPass},
    {"trailing hyphen", player("owl-"), kPass},
    {"leading hyphen", player("-owl"),
     "Player profile name must be 1–16 letters, numbers or hyphens"},
    {"underscore", player("night_owl"),
     "Player profile name must be 1–16 letters, numbers or hyphens"},
    {"accented letter", player("Zoë"),
     "Player profile name must be 1–16 letters, numbers or hyphens"},
    {"blank", player("a b"), "Player profile name must be 1–16 letters, numbers or hyphens"},
    {"device name", player("CON"), "Package contains a reserved Windows filename"},
    {"lower-case device name", player("com1"), "Package contains a reserved Windows filename"},
    {"host before player name",
     [](Settings& s) {
       // Three numbers are an invalid address and "_" is no allowed player name; the host is
       // reported.
       s.serverHost = "1.2.3";
       s.playerName = "_";
     },
     "Server IPv4 address is invalid"},
    // Release endpoint.
    {"empty release endpoint", [](Settings& s) { s.releaseEndpoint = ""; }, kPass},
    {"loopback http release endpoint",
     [](Settings& s) { s.releaseEndpoint = "http://127.0.0.1:8080/{channel}/feed.json"; }, kPass},
    {"channel in the host",
     [](Settings& s) { s.releaseEndpoint = "https://{channel}.example/feed.json"; }, kPass},
    {"plain http release endpoint",
     [](Settings& s) { s.releaseEndpoint = "http://feeds.example/{channel}.json"; }, kNotHttps},
    {"release endpoint with credentials",
     [](Settings& s) { s.releaseEndpoint = "https://me:pw@feeds.example/feed.json"; }, kNotHttps},
    {"release endpoint not a URL", [](Settings& s) { s.releaseEndpoint = "feeds/{channel}"; },
     "Release URL is invalid"},
    {"player name before release endpoint",
     [](Settings& s) {
       // A lone hyphen breaks the rule against a leading one, and "nope" is not a URL. The player
       // name comes first.
       s.playerName = "-";
       s.releaseEndpoint = "nope";
     },
     "Player profile name must be 1–16 letters, numbers or hyphens"},
    // Launcher-update endpoint.
    {"empty launcher endpoint", [](Settings& s) { s.launcherUpdateEndpoint = ""; }, kPass},
    {"loopback http launcher endpoint",
     [](Settings& s) { s.launcherUpdateEndpoint = "http://127.0.0.1/launcher.json"; },
     "Launcher updates require HTTPS"},
    {"plain http launcher endpoint",
     [](Settings& s) { s.launcherUpdateEndpoint = "http://updates.example/launcher.json"; },
     kNotHttps},
    {"launcher endpoint with fragment",
     [](Settings& s) { s.launcherUpdateEndpoint = "https://updates.example/launcher.json#x"; },
     kNotHttps},
    {"release endpoint before launcher endpoint",
     [](Settings& s) {
       // "x" is not a URL, and the launcher endpoint would be refused for its loopback HTTP. Only
       // the release endpoint is reported.
       s.releaseEndpoint = "x";
       s.launcherUpdateEndpoint = "http://127.0.0.1/launcher.json";
     },
     "Release URL is invalid"},
    // Fields without rules.
    {"anything as disc path",
     [](Settings& s) {
       // Control characters and a relative path would fail a rule if there were one; the update
       // switches are turned off to show that either value is fine.
       s.discPath = "\t../\x01";
       s.autoUpdate = false;
       s.autoUpdateLauncher = false;
     },
     kPass},
};

TEST(SettingsValidationTest, EachRuleGivesItsMessageInOrder) {
  for (const Case& c : kCases) {
    // Fresh defaults for each row. The "defaults" row shows that they pass unchanged, so a refusal
    // elsewhere comes from the row's own change.
    Settings settings = records::default_settings();
    c.change(settings);
    auto validated = validate_settings(settings);
    // Compares success and failure in one step, so a wrong message and an unexpected pass both
    // show up under the row's name, and the other rows still run.
    EXPECT_EQ(validated.ok() ? std::string(kPass) : validated.error(), c.message) << c.name;
  }
}

TEST(SettingsValidationTest, AddressRangesOfEachModeEndExactlyAtTheirBoundaries) {
  struct Row {
    // The four numbers of the address from left to right, then the expected answer per mode. The
    // trailing underscore is needed because "public" is a C++ keyword.
    Ipv4Address address;
    bool lan, tailscale, public_;
  };
  const std::vector<Row> rows = {
      {{9, 255, 255, 255}, false, false, true},    {{10, 0, 0, 0}, true, false, false},
      {{10, 255, 255, 255}, true, false, false},   {{11, 0, 0, 0}, false, false, true},
      {{100, 63, 255, 255}, false, false, true},   {{100, 64, 0, 0}, true, true, false},
      {{100, 127, 255, 255}, true, true, false},   {{100, 128, 0, 0}, false, false, true},
      {{126, 255, 255, 255}, false, false, true},  {{127, 0, 0, 1}, true, false, false},
      {{169, 253, 255, 255}, false, false, true},  {{169, 254, 0, 0}, true, false, false},
      {{169, 255, 0, 0}, false, false, true},      {{172, 15, 255, 255}, false, false, true},
      {{172, 16, 0, 0}, true, false, false},       {{172, 31, 255, 255}, true, false, false},
      {{172, 32, 0, 0}, false, false, true},       {{192, 0, 0, 7}, false, false, false},
      {{192, 0, 1, 7}, false, false, true},        {{192, 0, 2, 7}, false, false, false},
      {{192, 0, 3, 7}, false, false, true},        {{192, 167, 255, 255}, false, false, true},
      {{192, 168, 0, 0}, true, false, false},      {{192, 169, 0, 0}, false, false, true},
      {{198, 17, 255, 255}, false, false, true},   {{198, 18, 0, 0}, false, false, false},
      {{198, 19, 255, 255}, false, false, false},  {{198, 20, 0, 0}, false, false, true},
      {{198, 51, 99, 1}, false, false, true},      {{198, 51, 100, 1}, false, false, false},
      {{198, 51, 101, 1}, false, false, true},     {{203, 0, 112, 1}, false, false, true},
      {{203, 0, 113, 1}, false, false, false},     {{203, 0, 114, 1}, false, false, true},
      {{223, 255, 255, 255}, false, false, true},  {{224, 0, 0, 0}, false, false, false},
      {{255, 255, 255, 255}, false, false, false}, {{0, 0, 0, 0}, false, false, false},
      {{0, 255, 255, 255}, false, false, false},   {{1, 0, 0, 0}, false, false, true},
  };
  for (const Row& row : rows) {
    // Written out in dotted form so that a failure names the address.
    const std::string name = std::to_string(row.address[0]) + "." + std::to_string(row.address[1]) +
                             "." + std::to_string(row.address[2]) + "." +
                             std::to_string(row.address[3]);
    EXPECT_EQ(ipv4_allowed_for_mode(row.address, "lan"), row.lan) << name;
    EXPECT_EQ(ipv4_allowed_for_mode(row.address, "tailscale"), row.tailscale) << name;
    EXPECT_EQ(ipv4_allowed_for_mode(row.address, "public"), row.public_) << name;
    EXPECT_FALSE(ipv4_allowed_for_mode(row.address, "Public")) << name;
    EXPECT_FALSE(ipv4_allowed_for_mode(row.address, "")) << name;
  }
}

}  // namespace
}  // namespace vantmoor::engine
