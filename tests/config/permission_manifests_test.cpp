/*
 * Fixes the content of the built-in permission manifests and the refusal of inconsistent tables.
 * The first four tests build the map through built_manifests() and check, in turn, its keys and
 * counts, the form of each permission, the order of the default groups, and identifiers that recur
 * across manifests. The last feeds small hand-made tables to build_plugin_manifest and compares
 * the error texts. The allow-list is derived from these same groups, so a changed member here also
 * changes what pages may call.
 */
#include "config/permission_manifests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantmoor::config {
namespace {

// Gives each caller a map of its own. The check is non-fatal because a fatal assertion cannot be
// used in a function that returns a value.
ManifestMap built_manifests() {
  auto manifests = build_permission_manifests();
  EXPECT_TRUE(manifests.ok()) << manifests.error();
  return std::move(manifests).value();
}

// Collects the keys in iteration order, so comparing the result with a list checks the order as
// well as the names.
std::vector<std::string> keys_of(const ManifestMap& manifests) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests)
    keys.push_back(key);
  return keys;
}

TEST(PermissionManifests, TwelveManifestsInKeyOrderWithTheirGroupAndPermissionCounts) {
  const ManifestMap manifests = built_manifests();
  // "core" comes before "core:app" because a string sorts ahead of longer ones that begin with it.
  EXPECT_EQ(keys_of(manifests),
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "dialog", "updater"}));

  // members is the size of the default group, permissions the number of all records in the
  // manifest, granted by default or not.
  struct Counts {
    std::string key;
    std::size_t members;
    std::size_t permissions;
  };
  // The root has no permissions, only nine references. The members of the nine "core:" manifests
  // add up to 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92, the length of the shell's allow-list. The
  // gap between the two columns is what stays out of the default group: in core:app 32 - 8 = 24
  // permissions, in core:window 158 - 28 = 130.
  const Counts expected[] = {
      {"core", 9, 0},           {"core:app", 8, 32},   {"core:event", 4, 8},
      {"core:image", 5, 10},    {"core:menu", 22, 44}, {"core:path", 8, 16},
      {"core:resources", 1, 2}, {"core:tray", 12, 24}, {"core:webview", 4, 36},
      {"core:window", 28, 158}, {"dialog", 3, 10},     {"updater", 4, 8},
  };
  std::size_t total = 0;
  for (const Counts& c : expected) {
    const PermissionManifest& manifest = manifests.at(c.key);
    // Fatal, because the lines below read through the optional.
    ASSERT_TRUE(manifest.default_group.has_value()) << c.key;
    EXPECT_EQ(manifest.default_group->identifier, "default") << c.key;
    EXPECT_EQ(manifest.default_group->description, "") << c.key;
    EXPECT_EQ(manifest.default_group->members.size(), c.members) << c.key;
    EXPECT_EQ(manifest.permissions.size(), c.permissions) << c.key;
    // With no further groups, a reference into a manifest can only name its default group.
    EXPECT_TRUE(manifest.other_groups.empty()) << c.key;
    EXPECT_FALSE(manifest.scope_schema.has_value()) << c.key;
    total += manifest.permissions.size();
  }
  // The sum of the permissions column, so a row edited together with its manifest still has to be
  // accounted for here.
  EXPECT_EQ(total, 348u);
}

TEST(PermissionManifests, EveryPermissionNamesOneCommandOnOneSideAndNothingElse) {
  // The temporary map lives until the loop ends, because the range expression itself is bound to
  // it.
  for (const auto& [key, manifest] : built_manifests()) {
    for (const auto& [identifier, permission] : manifest.permissions) {
      // Adds the manifest and the identifier to any failure below, which would otherwise not say
      // which of the many records was wrong.
      SCOPED_TRACE(key + " " + identifier);
      // The map key repeats the record's own identifier, and the two must not drift apart.
      EXPECT_EQ(permission.identifier, identifier);
      const bool allows = identifier.starts_with("allow-");
      ASSERT_TRUE(allows || identifier.starts_with("deny-"));
      // Picks the list that the prefix promises and the opposite one. For "deny-version" named is
      // the deny list, which must hold one command, and other is the allow list, which must be
      // empty.
      const auto& named = allows ? permission.command_lists.allow : permission.command_lists.deny;
      const auto& other = allows ? permission.command_lists.deny : permission.command_lists.allow;
      // Fatal, since named[0] is read below.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // The naming rule, apart from the dialog's "ask" and "confirm".
      const std::string stem = identifier.substr(allows ? 6 : 5);
      // With an empty prefix, permission_identifier has to turn "download_and_install" into
      // "download-and-install", the stem left once "allow-" or "deny-" is cut off. "ask" and
      // "confirm" break that rule because both stand for the command "message", from which the
      // stem could not be rebuilt.
      if (key == "dialog" && (stem == "ask" || stem == "confirm"))
        EXPECT_EQ(named[0], "message");
      else
        EXPECT_EQ(permission_identifier("", named[0]), stem);
      // A permission here is nothing more than an identifier and one command; all five optional
      // parts must be unset.
      EXPECT_FALSE(permission.version || permission.description || permission.allow_scopes ||
                   permission.deny_scopes || permission.platforms);
    }
    // Members are allow- permissions of the same manifest (the root holds references).
    if (key == "core")
      continue;
    for (const std::string& member : manifest.default_group->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
      // Deriving the allow-list looks each member up among the permissions of its own manifest, so
      // a member without a record would break that step.
      EXPECT_TRUE(manifest.permissions.count(member)) << key << " " << member;
    }
  }
}

TEST(PermissionManifests, GroupsKeepTheirStoredOrderWhilePermissionMapsAreSorted) {
  const ManifestMap manifests = built_manifests();
  // Returns a copy of the member list. Comparing it as a vector makes a changed order fail as
  // surely as a missing name.
  auto members = [&](const std::string& key) { return manifests.at(key).default_group->members; };

  // Neither alphabetical nor the order of the manifest map: core:path leads here, while core:app
  // is the first plugin in the map. "dialog" and "updater" are not referred to, so their default
  // groups grant the shell nothing.
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(manifests.at("core").permissions.empty());
  // "allow-version" comes first and "allow-bundle-type" fifth, so sorting the group would be
  // noticed here.
  EXPECT_EQ(
      members("core:app"),
      (std::vector<std::string>{"allow-version", "allow-name", "allow-orvel-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(members("core:event"), (std::vector<std::string>{"allow-listen", "allow-unlisten",
                                                             "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(members("core:image"),
            (std::vector<std::string>{"allow-new", "allow-from-bytes", "allow-from-path",
                                      "allow-rgba", "allow-size"}));
  // Both "allow-set-as-window-menu" and "allow-set-as-windows-menu-for-nsapp" belong here; they
  // are separate commands despite the close names.
  EXPECT_EQ(members("core:menu"), (std::vector<std::string>{"allow-new",
                                                            "allow-append",
                                                            "allow-prepend",
                                                            "allow-insert",
                                                            "allow-remove",
                                                            "allow-remove-at",
                                                            "allow-items",
                                                            "allow-get",
                                                            "allow-popup",
                                                            "allow-create-default",
                                                            "allow-set-as-app-menu",
                                                            "allow-set-as-window-menu",
                                                            "allow-text",
                                                            "allow-set-text",
                                                            "allow-is-enabled",
                                                            "allow-set-enabled",
                                                            "allow-set-accelerator",
                                                            "allow-set-as-windows-menu-for-nsapp",
                                                            "allow-set-as-help-menu-for-nsapp",
                                                            "allow-is-checked",
                                                            "allow-set-checked",
                                                            "allow-set-icon"}));
  EXPECT_EQ(members("core:path"),
            (std::vector<std::string>{"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                      "allow-join", "allow-dirname", "allow-extname",
                                      "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(members("core:resources"), (std::vector<std::string>{"allow-close"}));
  EXPECT_EQ(members("core:tray"),
            (std::vector<std::string>{
                "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                "allow-set-temp-dir-path", "allow-set-icon-as-template",
                "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));
  // Four of the manifest's 36 permissions. Creating, printing or resizing a webview is left out,
  // and the page request tests expect those commands to be refused.
  EXPECT_EQ(members("core:webview"),
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                                      "allow-webview-size", "allow-internal-toggle-devtools"}));
  // Nearly all of these read state. "allow-internal-toggle-maximize" is a member while a plain
  // "allow-toggle-maximize" is not, so a page may call internal_toggle_maximize but not
  // toggle_maximize.
  EXPECT_EQ(
      members("core:window"),
      (std::vector<std::string>{"allow-get-all-windows",    "allow-scale-factor",
                                "allow-inner-position",     "allow-outer-position",
                                "allow-inner-size",         "allow-outer-size",
                                "allow-is-fullscreen",      "allow-is-minimized",
                                "allow-is-maximized",       "allow-is-focused",
                                "allow-is-decorated",       "allow-is-resizable",
                                "allow-is-maximizable",     "allow-is-minimizable",
                                "allow-is-closable",        "allow-is-visible",
                                "allow-is-enabled",         "allow-title",
                                "allow-current-monitor",    "allow-primary-monitor",
                                "allow-monitor-from-point", "allow-available-monitors",
                                "allow-cursor-position",    "allow-theme",
                                "allow-is-always-on-top",   "allow-activity-name",
                                "allow-scene-identifier",   "allow-internal-toggle-maximize"}));
  // "ask" and "confirm" have permissions of their own but are not members; the command they name
  // is already covered by "allow-message".
  EXPECT_EQ(members("dialog"),
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));

  // Permission maps run in byte order: all allow- identifiers, then all deny- ones.
  auto first_and_last = [&](const std::string& key) {
    // begin() and rbegin() need at least one element, so this must not be called for "core", whose
    // permission map is empty.
    const auto& permissions = manifests.at(key).permissions;
    return std::make_pair(permissions.begin()->first, permissions.rbegin()->first);
  };
  // "allow-" sorts before "deny-", so the first key is the lowest allow- identifier and the last
  // is the highest deny- one.
  EXPECT_EQ(first_and_last("core:menu"),
            std::make_pair(std::string("allow-append"), std::string("deny-text")));
  EXPECT_EQ(first_and_last("core:webview"),
            std::make_pair(std::string("allow-clear-all-browsing-data"),
                           std::string("deny-webview-size")));
  EXPECT_EQ(first_and_last("core:window"),
            std::make_pair(std::string("allow-activity-name"), std::string("deny-unminimize")));
}

TEST(PermissionManifests, SharedIdentifiersAreSeparateRecordsOfTheirOwnManifests) {
  const ManifestMap manifests = built_manifests();
  // Each of the three manifests has its own "allow-new" for its own command "new". An identifier
  // is therefore unique only together with its manifest key, which is why the derived keys differ
  // as "plugin:image|new", "plugin:menu|new" and "plugin:tray|new".
  for (const char* key : {"core:image", "core:menu", "core:tray"})
    EXPECT_EQ(manifests.at(key).permissions.at("allow-new").command_lists.allow,
              std::vector<std::string>{"new"});
  EXPECT_EQ(manifests.at("core:app").permissions.at("deny-version").command_lists.deny,
            std::vector<std::string>{"version"});
  EXPECT_TRUE(manifests.at("core:app").permissions.at("deny-version").command_lists.allow.empty());
  // Identifiers are written with hyphens and commands with underscores; the command list must hold
  // the form that is called.
  EXPECT_EQ(manifests.at("core:webview").permissions.at("allow-create-webview").command_lists.allow,
            std::vector<std::string>{"create_webview"});
  // Denying "confirm" puts "message" on the deny list, the same command that "allow-message" names
  // on the other side.
  EXPECT_EQ(manifests.at("dialog").permissions.at("deny-confirm").command_lists.deny,
            std::vector<std::string>{"message"});
  EXPECT_EQ(
      manifests.at("updater").permissions.at("allow-download-and-install").command_lists.allow,
      std::vector<std::string>{"download_and_install"});
}

TEST(PermissionManifests, ABrokenTableIsRefused) {
  // The name repeats while the numbers differ, so it is the name alone that makes the rows clash.
  const PluginPermissionRow twice[] = {{"open", 1}, {"open", 0}};
  auto duplicate = build_plugin_manifest({"dialog", twice});
  ASSERT_FALSE(duplicate.ok());
  // The message gives the permission identifier "allow-open", not the bare "open" of the row.
  EXPECT_EQ(duplicate.error(),
            "Built-in permissions of \"dialog\" are inconsistent: \"allow-open\" is listed twice");

  // The number beside a name is its place in the default group. Places 1 and 3 leave 2 unfilled,
  // so the order of the group would be incomplete.
  const PluginPermissionRow gap[] = {{"open", 1}, {"save", 3}};
  auto with_gap = build_plugin_manifest({"dialog", gap});
  ASSERT_FALSE(with_gap.ok());
  EXPECT_EQ(with_gap.error(),
            "Built-in permissions of \"dialog\" are inconsistent: the default "
            "group's places have a gap or a twin");
}

}  // namespace
}  // namespace vantmoor::config
