/*
 * Checks where a page's command request ends up: at the app's router, at a shell command, or
 * refused with a text. The first three tests send command, window label and page origin through
 * decide_page_request against one shared authority, and outcome() condenses each decision to a
 * string. The last two build small authorities by hand with entry(), to reach denied entries,
 * webview labels, remote origins and the app-command switch. One of them calls
 * resolve_command_access directly, because the grants themselves matter there.
 */
#include "config/page_request.h"

#include <gtest/gtest.h>

#include <string>

#include "config/allowed_shell_commands.h"
#include "config/shell_command_authority.h"

namespace vantmoor::config {
namespace {

using Route = PageRequestDecision::Route;

const CommandAuthority& shell_authority() {
  // Built on the first call and then shared by reference, so the loops below don't rebuild the
  // authority for each key. It is const, which keeps one test from changing what the next one
  // sees.
  static const CommandAuthority authority = [] {
    auto built = build_shell_command_authority();
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // lambda that returns a value.
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }();
  return authority;
}

// "router", "shell" or the refusal text.
std::string outcome(const CommandAuthority& authority, std::string_view command,
                    std::string_view window, bool own_page) {
  const PageRequestDecision decision = decide_page_request(authority, command, window, own_page);
  switch (decision.route) {
    case Route::kAppRouter:
      return "router";
    case Route::kShellCommand:
      // A shell route should carry the entries that admitted it. If grants is empty, the text
      // returned is one that no test expects, so the comparison fails visibly.
      return decision.grants.empty() ? "shell without a grant" : "shell";
    case Route::kRefused:
      return decision.refusal;
  }
  // Reached only if route holds a value outside the three cases above.
  return "?";
}

// Has to equal the refusal text to the letter, since outcome() hands that text back unchanged.
std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

TEST(PageRequest, EveryAllowListKeyIsAShellCommandOnlyForTheOwnPageInWindowMain) {
  for (std::string_view key : ALLOWED_SHELL_COMMAND_KEYS) {
    EXPECT_EQ(outcome(shell_authority(), key, "main", true), "shell") << key;
    // Near misses of "main": another letter case, another label, a longer label and an empty one.
    // They show that the window is compared as a whole and with case.
    for (const char* window : {"Main", "settings", "main2", ""})
      EXPECT_EQ(outcome(shell_authority(), key, window, true), not_allowed(key)) << window;
    // The right window does not help a page that isn't the launcher's own, and the refusal reads
    // the same as for a wrong window.
    EXPECT_EQ(outcome(shell_authority(), key, "main", false), not_allowed(key));
  }
}

TEST(PageRequest, TheLaunchersOwnCommandsGoToTheRouterOnlyFromTheOwnPage) {
  ASSERT_EQ(LAUNCHER_COMMANDS.size(), 13u);
  for (std::string_view command : LAUNCHER_COMMANDS) {
    // The router serves them without the lists, whatever the window.
    EXPECT_EQ(outcome(shell_authority(), command, "main", true), "router") << command;
    // The same window label gets a plugin key refused in the test above, so the router's path does
    // not depend on the label here.
    EXPECT_EQ(outcome(shell_authority(), command, "settings", true), "router") << command;
    EXPECT_EQ(outcome(shell_authority(), command, "main", false), not_allowed(command));
  }
}

TEST(PageRequest, DecisionTable) {
  // expected is a std::string because many rows build it with not_allowed().
  struct Case {
    const char* command;
    const char* window;
    bool own_page;
    std::string expected;
  };
  // Two refusal texts are told apart. A name with the "plugin:" prefix and no grant is "not
  // allowed by ACL", even when it is malformed like "plugin:app". A name without the prefix that
  // the router doesn't know is "not found", but only for the own page: "get_stat" from another
  // page gets the ACL text, so the answer doesn't reveal whether the command exists. Names are
  // compared untrimmed and with case, and the empty command leaves two spaces in its message.
  const Case cases[] = {
      // Granted, and the same from other windows.
      {"plugin:app|version", "main", true, "shell"},
      {"plugin:app|version", "Main", true, not_allowed("plugin:app|version")},
      {"plugin:app|version", "settings", true, not_allowed("plugin:app|version")},
      {"plugin:event|listen", "main", true, "shell"},
      {"plugin:image|rgba", "main", true, "shell"},
      {"plugin:window|internal_toggle_maximize", "main", true, "shell"},
      {"plugin:resources|close", "main", true, "shell"},
      {"plugin:menu|is_enabled", "main", true, "shell"},
      {"plugin:window|is_enabled", "main", true, "shell"},
      {"plugin:menu|set_as_windows_menu_for_nsapp", "main", true, "shell"},
      // Defined by a manifest, named by no granted group.
      {"plugin:app|app_hide", "main", true, not_allowed("plugin:app|app_hide")},
      {"plugin:app|exit", "main", true, not_allowed("plugin:app|exit")},
      {"plugin:app|set_app_theme", "main", true, not_allowed("plugin:app|set_app_theme")},
      {"plugin:webview|print", "main", true, not_allowed("plugin:webview|print")},
      {"plugin:webview|create_webview", "main", true, not_allowed("plugin:webview|create_webview")},
      {"plugin:webview|set_webview_size", "main", true,
       not_allowed("plugin:webview|set_webview_size")},
      {"plugin:window|toggle_maximize", "main", true, not_allowed("plugin:window|toggle_maximize")},
      {"plugin:window|close", "main", true, not_allowed("plugin:window|close")},
      {"plugin:window|set_title", "main", true, not_allowed("plugin:window|set_title")},
      {"plugin:window|set_icon", "main", true, not_allowed("plugin:window|set_icon")},
      {"plugin:window|create", "main", true, not_allowed("plugin:window|create")},
      // Every command of the dialog and updater plugins.
      {"plugin:dialog|message", "main", true, not_allowed("plugin:dialog|message")},
      {"plugin:dialog|open", "main", true, not_allowed("plugin:dialog|open")},
      {"plugin:dialog|save", "main", true, not_allowed("plugin:dialog|save")},
      {"plugin:updater|check", "main", true, not_allowed("plugin:updater|check")},
      {"plugin:updater|download", "main", true, not_allowed("plugin:updater|download")},
      {"plugin:updater|install", "main", true, not_allowed("plugin:updater|install")},
      {"plugin:updater|download_and_install", "main", true,
       not_allowed("plugin:updater|download_and_install")},
      // Keys that only look like granted ones.
      {"plugin:menu|remove-at", "main", true, not_allowed("plugin:menu|remove-at")},
      {"plugin:core:menu|new", "main", true, not_allowed("plugin:core:menu|new")},
      {"plugin:menu|", "main", true, not_allowed("plugin:menu|")},
      {"plugin:app", "main", true, not_allowed("plugin:app")},
      {"plugin:APP|version", "main", true, not_allowed("plugin:APP|version")},
      {"plugin:app|version ", "main", true, not_allowed("plugin:app|version ")},
      // Without the prefix: the router's names, or none at all.
      {"get_state", "main", true, "router"},
      {"get_stat", "main", true, "Command get_stat not found"},
      {"GET_STATE", "main", true, "Command GET_STATE not found"},
      {"app|version", "main", true, "Command app|version not found"},
      {"", "main", true, "Command  not found"},
      // Another page is refused everything.
      {"get_state", "main", false, not_allowed("get_state")},
      {"install_game", "main", false, not_allowed("install_game")},
      {"get_stat", "main", false, not_allowed("get_stat")},
      {"plugin:app|version", "main", false, not_allowed("plugin:app|version")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(shell_authority(), c.command, c.window, c.own_page), c.expected)
        << c.command << " from " << c.window << (c.own_page ? " (own page)" : " (other page)");
  }
}

// Makes one hand-written access entry. The pattern texts must be well formed, because each compile
// result is dereferenced without a check. The scope number doubles as a tag by which a test can
// tell which entry granted a request.
AllowedCommand entry(ExecutionContext context, std::vector<const char*> windows,
                     std::vector<const char*> webviews, std::optional<std::uint64_t> scope) {
  AllowedCommand command;
  command.context = std::move(context);
  for (const char* text : windows)
    command.window_patterns.push_back(*compile_glob_pattern(text));
  for (const char* text : webviews)
    command.webview_patterns.push_back(*compile_glob_pattern(text));
  command.scope_ref = scope;
  return command;
}

// Keeps the order of the grants, so comparing with {1, 2} checks both which entries matched and
// their sequence.
std::vector<std::optional<std::uint64_t>> scopes_of(const std::vector<AccessGrant>& grants) {
  std::vector<std::optional<std::uint64_t>> scopes;
  for (const AccessGrant& grant : grants)
    scopes.push_back(grant.scope_ref);
  return scopes;
}

TEST(PageRequest, LookUpWeighsDeniedEntriesContextsAndBothLabelKinds) {
  const auto remote_site =
      ExecutionContext::remote(*compile_glob_pattern("https://*.example.org/**"));
  ResolvedPermissions resolved;
  // Three ways in: a local page in an editor window, a local page in the preview webview, and the
  // remote site in an editor window. The scopes 1, 2 and none tell them apart.
  resolved.allowed_commands["plugin:note|read"] = {
      entry(ExecutionContext::local(), {"editor-*"}, {}, 1),
      entry(ExecutionContext::local(), {}, {"preview"}, 2),
      entry(remote_site, {"editor-*"}, {}, std::nullopt),
  };
  resolved.allowed_commands["plugin:note|write"] = {
      entry(ExecutionContext::local(), {"*"}, {}, std::nullopt),
      entry(remote_site, {"*"}, {}, std::nullopt),
  };
  // Writing is denied to the remote site, whatever the window.
  resolved.denied_commands["plugin:note|write"] = {entry(remote_site, {}, {}, std::nullopt)};
  // resolved is moved from here and must be filled completely before this call.
  const CommandAuthority authority = build_command_authority({}, std::move(resolved));

  const auto local = RequestOrigin::local();
  const auto site = RequestOrigin::remote("https://docs.example.org/a/b");
  const auto stranger = RequestOrigin::remote("https://example.net/");
  using Scopes = std::vector<std::optional<std::uint64_t>>;

  // "editor-1" fits "editor-*" and "x" is not "preview", so the first entry alone applies.
  EXPECT_EQ(
      scopes_of(resolve_command_access(authority, "plugin:note|read", "editor-1", "x", local)),
      (Scopes{1}));
  // The webview's label alone can admit the request, and both entries count.
  EXPECT_EQ(scopes_of(resolve_command_access(authority, "plugin:note|read", "editor-1", "preview",
                                             local)),
            (Scopes{1, 2}));
  // Neither label fits a local entry: "viewer" is no editor window and "x" is not the preview
  // webview.
  EXPECT_TRUE(resolve_command_access(authority, "plugin:note|read", "viewer", "x", local).empty());
  // One grant without a scope, which is not the same as no grant. The local entries for editor
  // windows don't count for a remote origin.
  EXPECT_EQ(scopes_of(resolve_command_access(authority, "plugin:note|read", "editor-2", "x", site)),
            (Scopes{std::nullopt}));
  EXPECT_TRUE(
      resolve_command_access(authority, "plugin:note|read", "editor-2", "x", stranger).empty());

  // The denied entry names the remote site, so a local request keeps its grant.
  EXPECT_EQ(resolve_command_access(authority, "plugin:note|write", "any", "x", local).size(), 1u);
  // An allowed entry with window "*" fits this request too, so the empty result shows that a
  // denied entry outweighs it.
  EXPECT_TRUE(resolve_command_access(authority, "plugin:note|write", "any", "x", site).empty());
  // A command with no entry in either map gets no grants.
  EXPECT_TRUE(resolve_command_access(authority, "plugin:note|erase", "any", "x", local).empty());
}

TEST(PageRequest, WithTheListsCoveringAppCommandsTheRouterNeedsAnEntry) {
  ResolvedPermissions resolved;
  // Makes the lists apply to the app's own commands as well; the shell's authority leaves this
  // off.
  resolved.acl_for_app_commands = true;
  resolved.allowed_commands["get_state"] = {
      entry(ExecutionContext::local(), {"main"}, {}, std::nullopt)};
  const CommandAuthority authority = build_command_authority({}, std::move(resolved));

  // The entry only admits the request. It still goes to the router, not to a shell command.
  EXPECT_EQ(outcome(authority, "get_state", "main", true), "router");
  // With the switch off, the router serves the launcher's commands from "settings" too; here the
  // entry's window pattern decides.
  EXPECT_EQ(outcome(authority, "get_state", "settings", true), not_allowed("get_state"));
  EXPECT_EQ(outcome(authority, "install_game", "main", true), not_allowed("install_game"));
}

}  // namespace
}  // namespace vantmoor::config
