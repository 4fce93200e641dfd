/*
 * Checks the launcher's shell settings from the smallest part up: the policy text, the security
 * and window records, the configuration that contains them, and the context that adds package
 * details, command permissions, the window icon and an asset handle. Expected values are mostly
 * written out in full, so a change of title, size, version or policy has to be made here as well.
 * The failure cases pass a malformed address, or a copy of the embedded asset table with its
 * entries replaced, and read standard error to tell a reported warning from a silent return.
 */
#include "config/shell_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "build_config.h"
#include "config/product_identity.h"
#include "platform/codecs/icon_decoder.h"

namespace vantmoor::config {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The embedded icon's stored (compressed) bytes.
std::span<const std::uint8_t> stored_icon_bytes() {
  // The loop runs over a temporary list, yet the returned span stays valid once the list is gone,
  // because an entry's contents is a view of the embedded bytes and not storage owned by the
  // entry.
  for (const UiAssetEntry& entry : list_assets(embedded_assets()))
    if (entry.key == DEFAULT_WINDOW_ICON)
      return entry.contents;
  // An absent icon gives an empty span, so a caller that needs real bytes has to make sure of the
  // icon first.
  return {};
}

// The host is copied unchanged into the img-src directive and appears nowhere else in the text, so
// the port 8443 of the second case must survive.
TEST(ShellConfiguration, PolicyTextHasTheEightDirectivesInOrder) {
  EXPECT_EQ(content_security_policy("distribution.vantmoor.games"),
            "default-src 'self'; img-src 'self' https://distribution.vantmoor.games/media/; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
            "script-src 'self'; base-uri 'none'; object-src 'none'; form-action 'none'");
  EXPECT_EQ(content_security_policy("127.0.0.1:8443"),
            "default-src 'self'; img-src 'self' https://127.0.0.1:8443/media/; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
            "script-src 'self'; base-uri 'none'; object-src 'none'; form-action 'none'");
  // Without an argument the policy is built for the host fixed at build time, so both calls must
  // agree whatever that host is.
  EXPECT_EQ(content_security_policy(), content_security_policy(build::kDistributionHost));
}

TEST(ShellConfiguration, SecuritySettingsHoldOnlyThePolicy) {
  const SecurityConfig security = build_security_config();
  ASSERT_TRUE(security.csp);
  // std::get throws if the policy is held in any form other than a single string, so this line
  // checks the form as well as the text.
  EXPECT_EQ(std::get<std::string>(*security.csp), content_security_policy());
  EXPECT_FALSE(security.dev_csp);
  EXPECT_FALSE(security.freeze_prototype);
  // The switch holds either a flag or a list of directive names. False leaves the adding of page
  // hashes on, which the next test relies on when it starts from this record.
  EXPECT_EQ(security.dangerous_disable_asset_csp_modification, PolicyRewriting(false));
  EXPECT_FALSE(security.asset_protocol.enable);
  EXPECT_TRUE(security.asset_protocol.scope.empty());
  EXPECT_TRUE(std::holds_alternative<PlainPattern>(security.pattern));
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_FALSE(security.headers);
}

TEST(ShellConfiguration, ServedPolicyCarriesThePagesHashes) {
  const CspHashEntry hashes[] = {{CspHashKind::kScript, "'sha256-script='"},
                                 {CspHashKind::kStyle, "'sha256-style='"}};
  SecurityConfig security = build_security_config();
  security.csp = ContentSecurityPolicy(
      std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'"));
  // A hash goes to the end of the directive of its own kind, after the sources already there: the
  // style hash follows 'unsafe-inline', the script hash follows 'self', and default-src gains
  // nothing.
  EXPECT_EQ(page_content_security_policy(security, hashes),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-style='; "
            "script-src 'self' 'sha256-script='");

  // Directives the policy does not have are not added, and no hashes leave it as it is.
  security.csp = ContentSecurityPolicy(std::string("default-src 'self'; img-src 'self'"));
  // The hashes are dropped here, not moved to default-src, although browsers fall back to that
  // directive when script-src or style-src is absent.
  EXPECT_EQ(page_content_security_policy(security, hashes), "default-src 'self'; img-src 'self'");
  EXPECT_EQ(page_content_security_policy(build_security_config(), {}), content_security_policy());

  // The rewriting switch keeps the directives it names, or all of them.
  security.csp = ContentSecurityPolicy(std::string("script-src 'self'; style-src 'self'"));
  // Naming style-src exempts that directive alone, so the same two hashes now leave one directive
  // changed and one as written.
  security.dangerous_disable_asset_csp_modification = std::vector<std::string>{"style-src"};
  EXPECT_EQ(page_content_security_policy(security, hashes),
            "script-src 'self' 'sha256-script='; style-src 'self'");
  security.dangerous_disable_asset_csp_modification = true;
  EXPECT_EQ(page_content_security_policy(security, hashes), "script-src 'self'; style-src 'self'");
  security.csp.reset();
  // Hashes alone do not create a policy: with none configured the result is empty.
  EXPECT_FALSE(page_content_security_policy(security, hashes));
}

TEST(ShellConfiguration, MainWindowDiffersFromTheReadersDefaultsInSevenSettings) {
  const MainWindowConfig window = build_main_window_config();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Vantmoor Games");
  EXPECT_TRUE(window.center);
  EXPECT_EQ(window.width, 1280.0);
  EXPECT_EQ(window.height, 820.0);
  EXPECT_EQ(window.min_width, 980.0);
  EXPECT_EQ(window.min_height, 680.0);
  EXPECT_EQ(window.background_color, (WindowColor{16, 16, 16, 255}));
  EXPECT_FALSE(window.transparent);

  // Put the seven back to the defaults: what is left is the reader's record for missing keys.
  MainWindowConfig reset = window;
  // A default-constructed record stands for a configuration in which no window key is given.
  const MainWindowConfig defaults;
  reset.title = defaults.title;
  reset.center = defaults.center;
  reset.width = defaults.width;
  reset.height = defaults.height;
  reset.min_width = defaults.min_width;
  reset.min_height = defaults.min_height;
  reset.background_color = defaults.background_color;
  // Comparing whole records catches an eighth difference too: a setting changed in the builder but
  // not put back above makes this fail. A deliberate new difference needs its own reset line and a
  // new test name.
  EXPECT_EQ(reset, defaults);
  EXPECT_EQ(defaults.label, "main");
  EXPECT_EQ(defaults.url, "index.html");
  EXPECT_TRUE(defaults.resizable && defaults.maximizable && defaults.minimizable &&
              defaults.closable && defaults.decorations && defaults.visible && defaults.shadow);
  EXPECT_FALSE(defaults.max_width || defaults.max_height || defaults.fullscreen ||
               defaults.maximized);
}

TEST(ShellConfiguration, IdentityBuildAndBundleSections) {
  const Result<ShellConfig> config = build_shell_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Vantmoor Games");
  // The version is written out here and again in the parsed-version and whole-record tests, so a
  // release that changes it must update each of them. The next line ties the same text to the
  // build constant.
  EXPECT_EQ(config->version, "0.2.7");
  EXPECT_EQ(config->version, std::string(build::kAppVersion));
  EXPECT_EQ(config->identifier, "games.vantmoor.launcher");
  ASSERT_EQ(config->app.windows.size(), 1u);
  EXPECT_EQ(config->app.windows[0], build_main_window_config());
  EXPECT_EQ(config->app.security, build_security_config());

  ASSERT_TRUE(config->build.dev_url);
  // The address comes back in normalised form, with the slash of the empty path, and its host and
  // port must be readable as separate parts.
  EXPECT_EQ(config->build.dev_url->href(), "http://127.0.0.1:5173/");
  EXPECT_EQ(config->build.dev_url->host, "127.0.0.1");
  EXPECT_EQ(config->build.dev_url->port, 5173);
  EXPECT_EQ(config->build.frontend_dist, "../dist");

  EXPECT_EQ(config->bundle.icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_EQ(config->bundle.webview_install_mode, WEBVIEW_INSTALL_MODE);
  EXPECT_FALSE(config->bundle.webview_install_mode.is_fixed_runtime());
  EXPECT_TRUE(config->bundle.webview_install_mode.silent);

  ASSERT_EQ(config->plugins.size(), 1u);
  // The size check does not prove which plugin is present; at() throws if the single entry has
  // another name.
  const UpdaterPluginConfig& updater = config->plugins.at("updater");
  EXPECT_EQ(updater.pubkey, build::kUpdaterPublicKey);
  EXPECT_TRUE(updater.require_signed_version);
  EXPECT_EQ(updater.windows.install_mode, "passive");

  // The bracket that opens the IPv6 host is never closed, so URL parsing fails. The error must
  // quote the address exactly as it was given.
  const Result<ShellConfig> bad = build_shell_config("http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the development server address \"http://[::1\" is not a valid URL");
}

TEST(ShellConfiguration, TheApplicationVersionIsASemanticVersion) {
  const Result<SemanticVersion> app = parse_version(APP_VERSION);
  ASSERT_TRUE(app);
  // The two empty fields matter: a suffix after 0.2.7 would fill one of them and fail the
  // comparison.
  EXPECT_EQ(*app, (SemanticVersion{0, 2, 7, {}, {}}));
}

TEST(ShellContext, BuildsTheWholeRecord) {
  const Result<ShellContext> context = build_shell_context(embedded_assets());
  ASSERT_TRUE(context) << context.error();
  // The context must embed the same configuration that the builder gives on its own with its
  // default address.
  EXPECT_EQ(context->shell_config, *build_shell_config());
  EXPECT_EQ(context->package.name, "Vantmoor Games");
  EXPECT_EQ(context->package.authors, "Vantmoor Games");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 2, 7, {}, {}}));
  EXPECT_EQ(context->package.description, "Vantmoor Games private game launcher");
  EXPECT_EQ(context->package.package_name, "vantmoor-games");

  // The page in window "main" may ask for the application's version, and nothing of the updater.
  EXPECT_EQ(context->authority.allowed_commands().size(), 92u);
  // The result is a collection of matching grants, so a non-empty one means the command is allowed
  // for this window and origin.
  EXPECT_FALSE(resolve_command_access(context->authority, "plugin:app|version", "main", "main",
                                      RequestOrigin::local())
                   .empty());
  // The updater has a plugin section in the configuration, but that section grants the page
  // nothing: the lookup must find no match.
  EXPECT_TRUE(resolve_command_access(context->authority, "plugin:updater|check", "main", "main",
                                     RequestOrigin::local())
                  .empty());

  ASSERT_TRUE(context->window_icon);
  EXPECT_EQ(context->window_icon->width, 32u);
  EXPECT_EQ(context->window_icon->height, 32u);
  // Four bytes for each pixel: 4 * 32 * 32 = 4096.
  EXPECT_EQ(context->window_icon->rgba.size(), 4u * 32 * 32);

  const Result<ShellContext> again = build_shell_context(embedded_assets());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->shell_config, context->shell_config);
  EXPECT_EQ(again->package, context->package);
  EXPECT_EQ(again->window_icon, context->window_icon);
  // The authority is compared by its counts, whereas the configuration, package and icon above are
  // compared by value.
  EXPECT_EQ(again->authority.allowed_commands().size(),
            context->authority.allowed_commands().size());
  EXPECT_EQ(again->authority.manifests().size(), context->authority.manifests().size());
}

TEST(ShellContext, AssetHandleOutlivesTheCallersDescriptor) {
  auto descriptor = std::make_unique<UiAssetTable>(embedded_assets());
  Result<ShellContext> context = build_shell_context(*descriptor);
  ASSERT_TRUE(context);
  // From here on the handle must work without the caller's table object. A handle that kept a
  // pointer to it would read freed memory in the lookups below.
  descriptor.reset();
  EXPECT_TRUE(context->asset_table.find_asset("/index.html"));
  EXPECT_EQ(context->asset_table.list_assets().size(), 5u);
  // The page has no hashes of its own, so the one counted here is the script hash that applies to
  // every page.
  EXPECT_EQ(context->asset_table.page_csp_hashes("/index.html").size(), 1u);
  ASSERT_TRUE(context->asset_table.resolve_asset("/"));
  EXPECT_EQ(context->asset_table.resolve_asset("/")->key, "/index.html");
}

TEST(ShellContext, AnAddressThatIsNoURLEndsTheCreationBeforeAnythingElse) {
  // Googletest allows one stderr capture at a time, so each capture is read back before the next
  // one starts.
  CaptureStderr();
  const Result<ShellContext> context = create_shell_context(embedded_assets(), "http://[::1");
  const std::string log = GetCapturedStderr();
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "the development server address \"http://[::1\" is not a valid URL");
  // One line, and no later step (the icon, the authority) ran or reported.
  EXPECT_EQ(log,
            "shell context creation failed: the development server address "
            "\"http://[::1\" is not a valid URL\n");
  // With no entries, an attempt to load the icon would print a warning. The silence checked below
  // therefore proves that the address is examined first, and also that build_shell_context returns
  // its error without logging it, unlike create_shell_context above.
  UiAssetTable without_icon = embedded_assets();
  without_icon.assets = {};
  CaptureStderr();
  EXPECT_FALSE(build_shell_context(without_icon, ""));
  EXPECT_EQ(GetCapturedStderr(), "") << "the icon is loaded only after the address passed";
}

TEST(ShellContext, AMissingIconIsAWarningNotAFailure) {
  UiAssetTable without_icon = embedded_assets();
  // This empties the local copy; the embedded table that the other tests share keeps its entries.
  without_icon.assets = {};
  CaptureStderr();
  const Result<ShellContext> context = build_shell_context(without_icon);
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(context);
  // The context is still usable, and the missing icon shows as an empty optional.
  EXPECT_FALSE(context->window_icon);
  EXPECT_EQ(log,
            "failed to load the default window icon from the application icon resource: the "
            "embedded assets hold no readable \"/vantmoor-icon.png\"\n");
}

TEST(ShellContext, AnIconThatDoesNotDecodeIsAWarningToo) {
  // The page itself stands in for the icon: not an image.
  const UiAssetEntry& page = *std::find_if(
      embedded_assets().assets.entries.begin(), embedded_assets().assets.entries.end(),
      [](const UiAssetEntry& e) { return e.key == "/index.html"; });
  // The page's stored stream is reused as it is, so it decompresses properly and the failure comes
  // from the later step that reads it as an image.
  const UiAssetEntry entries[] = {{DEFAULT_WINDOW_ICON, page.contents}};
  const Displacement pair[] = {{0, 0}};
  UiAssetTable table = embedded_assets();
  // With a single entry there is just slot 0, so the displacement pair and hash key can be zero
  // and the lookup still lands on it.
  table.assets = {pair, entries, 0};
  CaptureStderr();
  EXPECT_FALSE(load_default_window_icon(table));
  const std::string log = GetCapturedStderr();
  // rfind with position 0 tests for a prefix. The reason after it is left open, since its wording
  // belongs to the decoding step.
  EXPECT_EQ(
      log.rfind("failed to load the default window icon from the application icon resource: ", 0),
      0u)
      << log;
  // The prefix is 75 characters long, so more than 80 means that a reason follows it and not just
  // a line end.
  EXPECT_GT(log.size(), 80u);
}

TEST(ShellContext, TheBuildsIconIsWhatDecodingTheEmbeddedIconGives) {
  const PrebuiltWindowIcon prebuilt = prebuilt_window_icon();
  ASSERT_EQ(prebuilt.width, 32u) << "the build decoded the product icon";
  ASSERT_EQ(prebuilt.rgba.size(), 4u * 32 * 32);

  const std::optional<std::vector<std::uint8_t>> png =
      find_asset(embedded_assets(), DEFAULT_WINDOW_ICON);
  ASSERT_TRUE(png);
  const Result<platform::RgbaPixels> decoded = platform::decode_icon_rgba(*png, 32, 32);
  ASSERT_TRUE(decoded) << decoded.error();
  const IconImage at_start{decoded->rgba, decoded->width, decoded->height};
  // The loader's result must equal a fresh decode of the embedded PNG, so pixels prepared by the
  // build cannot drift from the icon that is shipped.
  EXPECT_EQ(load_default_window_icon(embedded_assets()), at_start);

  // The same icon stored elsewhere is decoded at start, to the same pixels.
  const std::vector<std::uint8_t> copy(stored_icon_bytes().begin(), stored_icon_bytes().end());
  // The entry views the copied bytes without owning them, so the copy has to outlive the table
  // built from it.
  const UiAssetEntry entries[] = {{DEFAULT_WINDOW_ICON, copy}};
  const Displacement pair[] = {{0, 0}};
  UiAssetTable table = embedded_assets();
  table.assets = {pair, entries, 0};
  EXPECT_EQ(load_default_window_icon(table), at_start);
}

}  // namespace
}  // namespace vantmoor::config
