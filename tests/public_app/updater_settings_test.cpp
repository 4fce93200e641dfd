/*
 * Checks how the updater's JSON entry becomes typed settings and how those settings reach the
 * launcher shell. The built-in entry is compared as text, parsed, and then compared with what a
 * shell built from the embedded configuration carries. The remaining tests give the parser
 * hand-written entries to fix its accepted spellings, its defaults and the wording of its
 * refusals. One test damages the configuration between its creation and the shell's build, to show
 * which of the two steps reports the error.
 */
#include "public_app/updater_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/shell_context.h"
#include "config/updater_config.h"
#include "public_app/launcher_shell.h"

namespace vantmoor::app {
namespace {

const std::string kInsecure(UPDATER_INSECURE_ENDPOINT);

TEST(UpdaterSettings, TheBuiltInEntryReadsAsTheFixedSettings) {
  const std::string entry = built_in_updater_settings_entry();
  // The whole text is compared, so key order and the lack of spaces count as well as the values.
  EXPECT_EQ(entry,
            "{\"pubkey\":\"" + std::string(config::UPDATER_PUBLIC_KEY) +
                "\",\"requireSignedVersion\":true,\"windows\":{\"installMode\":\"passive\"}}");
  auto settings = read_updater_settings(entry);
  ASSERT_TRUE(settings) << settings.error();
  UpdaterSettings expected;
  expected.pubkey = std::string(config::UPDATER_PUBLIC_KEY);
  expected.require_signed_version = true;
  expected.installer =
      UpdaterInstallerSettings{.installer_args = {}, .install_mode = InstallMode::kPassive};
  EXPECT_EQ(*settings, expected);
  // The expected value above takes these fields from the struct's own defaults, so the equality
  // would still hold if a default changed. These lines fix the values themselves.
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

TEST(UpdaterSettings, TheShellHandsTheUpdaterItsEntry) {
  auto context = config::create_shell_context(config::embedded_assets());
  ASSERT_TRUE(context) << context.error();
  auto shell = build_launcher_shell(std::move(*context));
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(shell->updater_settings,
            read_updater_settings(built_in_updater_settings_entry()).value());
}

// Refused settings fail the shell's build, not the configuration: the reason
// names the settings section and reaches start-up's "could not start" line.
TEST(UpdaterSettings, RefusedPluginSettingsFailTheShellBuildWithTheirSection) {
  auto context = config::create_shell_context(config::embedded_assets());
  ASSERT_TRUE(context) << context.error();
  // The context is already created without error here, so the refusal can only come from building
  // the shell.
  context->shell_config.plugins.at("updater").windows.install_mode = "loud";
  auto shell = build_launcher_shell(std::move(*context));
  ASSERT_FALSE(shell);
  // With position 0, rfind can match only at the very start, and whatever follows the variant's
  // name is left open. The parser's own message has no "plugins.updater: " prefix, as the refused
  // entries below show.
  EXPECT_EQ(shell.error().rfind("plugins.updater: unknown variant `loud`", 0), 0u) << shell.error();
}

TEST(UpdaterSettings, SecondSpellingsDefaultsAndSkippedKeys) {
  // Hyphenated keys fill the same fields as the camelCase ones. Unknown keys are skipped at the
  // top level and inside "windows", whatever is nested in them.
  auto settings = read_updater_settings(
      R"({"other":{"deep":[1,{"x":null}]},"pubkey":"k","require-signed-version":true,)"
      R"("allow-downgrades":true,"dangerous-accept-invalid-certs":false,)"
      R"("endpoints":["https://a.example/feed.json"],)"
      R"("windows":{"installer-args":["--a","b"],"install-mode":"quiet","extra":1}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->pubkey, "k");
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_TRUE(settings->allow_downgrades);
  EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://a.example/feed.json"});
  ASSERT_TRUE(settings->installer);
  EXPECT_EQ(settings->installer->installer_args, (std::vector<std::string>{"--a", "b"}));
  EXPECT_EQ(settings->install_mode(), InstallMode::kQuiet);

  // A null "windows" counts as absent: no installer settings are kept, yet install_mode() still
  // answers passive. An empty object gives the same mode.
  auto bare = read_updater_settings(R"({"pubkey":"k","windows":null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->require_signed_version);
  EXPECT_FALSE(bare->allow_downgrades);
  EXPECT_FALSE(bare->installer);
  EXPECT_EQ(bare->install_mode(), InstallMode::kPassive);
  auto no_mode = read_updater_settings(R"({"pubkey":"k","windows":{}})");
  ASSERT_TRUE(no_mode) << no_mode.error();
  EXPECT_EQ(no_mode->install_mode(), InstallMode::kPassive);
}

TEST(UpdaterSettings, RefusedEntries) {
  struct Case {
    std::string entry;
    std::string error_start;
  };
  // Both spellings count as one field, so using them together is a duplicate even with equal
  // values, and the error names the camelCase one. Each endpoint is checked, not just the first:
  // an ftp address after a valid https one refuses the entry.
  const Case cases[] = {
      {R"({})", "missing field `pubkey`"},
      {R"({"requireSignedVersion":true})", "missing field `pubkey`"},
      {R"({"pubkey":"k","pubkey":"k"})", "duplicate field `pubkey`"},
      {R"({"pubkey":"k","requireSignedVersion":true,"require-signed-version":true})",
       "duplicate field `requireSignedVersion`"},
      {R"({"pubkey":"k","windows":{"installMode":"quiet","install-mode":"quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
      {R"({"pubkey":"k","requireSignedVersion":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"pubkey":"k","endpoints":"https://a.example/"})", "invalid type: string"},
      {R"({"pubkey":"k","endpoints":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"pubkey":"k","windows":[]})", "invalid type: sequence"},
      {R"({"pubkey":"k","windows":{"installMode":"loud"}})", "unknown variant `loud`"},
      {R"([])", "invalid type: sequence"},
      {R"({"pubkey":"k","endpoints":["http://a.example/feed.json"]})", kInsecure},
      {R"({"pubkey":"k","endpoints":["https://a.example/","ftp://a.example/"]})", kInsecure},
      {R"({"pubkey":"k","endpoints":["https://"]})", "invalid updater endpoint URL"},
  };
  for (const Case& c : cases) {
    auto settings = read_updater_settings(c.entry);
    ASSERT_FALSE(settings) << c.entry;
    // Only the start is compared, so a row may stop early, as "invalid type: sequence" does.
    EXPECT_TRUE(settings.error().starts_with(c.error_start))
        << c.entry << " -> " << settings.error();
  }
  // With the insecure-transport setting on, plain http passes.
  EXPECT_TRUE(read_updater_settings(
      R"({"pubkey":"k","dangerousInsecureTransportProtocol":true,"endpoints":["http://a.example/"]})"));
}

}  // namespace
}  // namespace vantmoor::app
