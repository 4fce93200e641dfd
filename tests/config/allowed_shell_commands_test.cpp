/*
 * Holds three views of the shell's command allow-list against each other: the literal key table,
 * the keys the permission manifests imply, and the authority built from them. The first test fixes
 * the literal's size, order and uniqueness. The next two walk from the root's default group down
 * to command names and compare the result with the literal. The last steps through the authority's
 * map and the literal together, so it needs both in the same sorted order.
 */
#include "config/allowed_shell_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/main_window_config.h"
#include "config/permission_manifests.h"
#include "config/shell_command_authority.h"

namespace vantmoor::config {
namespace {

// The allow-list as the manifests imply it: for each group the root's default
// group refers to, the commands its members allow, as "plugin:<name>|<command>".
std::vector<std::string> derive_allowed_keys(const ManifestMap& manifests) {
  std::vector<std::string> keys;
  for (const std::string& reference : manifests.at("core").default_group->members) {
    // The split is at the last colon because a manifest key can hold one itself:
    // "core:app:default" gives "core:app" and "default".
    const std::size_t colon = reference.rfind(':');
    const std::string manifest_key = reference.substr(0, colon);
    const std::string group_id = reference.substr(colon + 1);
    const PermissionManifest& manifest = manifests.at(manifest_key);
    const PermissionGroup& group =
        group_id == "default" ? *manifest.default_group : manifest.other_groups.at(group_id);
    // Drops the five characters of "core:", so "core:window" with command "title" yields
    // "plugin:window|title"; "dialog" would stay whole.
    const std::string plugin =
        manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    for (const std::string& member : group.members) {
      for (const std::string& command : manifest.permissions.at(member).command_lists.allow)
        keys.push_back("plugin:" + plugin + "|" + command);
    }
  }
  // Repeats are kept, so a caller can tell a doubled grant by comparing this size with that of a
  // set.
  return keys;
}

TEST(AllowedShellCommands, NinetyTwoKeysFromBundleTypeToWindowTitle) {
  const std::vector<std::string> literal(ALLOWED_SHELL_COMMAND_KEYS.begin(),
                                         ALLOWED_SHELL_COMMAND_KEYS.end());
  // Fatal on a mismatch, since front() and back() below need a non-empty vector.
  ASSERT_EQ(literal.size(), 92u);
  EXPECT_EQ(literal.front(), "plugin:app|bundle_type");
  EXPECT_EQ(literal.back(), "plugin:window|title");
  EXPECT_TRUE(std::is_sorted(literal.begin(), literal.end()));
  // is_sorted accepts equal neighbours, so a repeated key shows up only here.
  EXPECT_EQ(std::set<std::string>(literal.begin(), literal.end()).size(), 92u);
}

TEST(AllowedShellCommands, TheManifestsGrantExactlyNinetyTwoDistinctKeys) {
  auto manifests = build_permission_manifests();
  ASSERT_TRUE(manifests.ok()) << manifests.error();
  const std::vector<std::string> derived = derive_allowed_keys(*manifests);
  // One key per member of the nine granted groups, none twice.
  EXPECT_EQ(derived.size(), 92u);
  const std::set<std::string> distinct(derived.begin(), derived.end());
  EXPECT_EQ(distinct.size(), 92u);
  for (const std::string& key : distinct) {
    // Both plugins have manifests, but the root's default group refers to neither.
    EXPECT_FALSE(key.starts_with("plugin:dialog|")) << key;
    EXPECT_FALSE(key.starts_with("plugin:updater|")) << key;
  }
}

TEST(AllowedShellCommands, TheLiteralListIsTheUnionTheManifestsGrant) {
  auto manifests = build_permission_manifests();
  ASSERT_TRUE(manifests.ok()) << manifests.error();
  const std::vector<std::string> derived = derive_allowed_keys(*manifests);
  // Compared as sets because the derived keys follow the root's reference order, which starts with
  // core:path, not the alphabet.
  const std::set<std::string> union_of_groups(derived.begin(), derived.end());
  const std::set<std::string> literal(ALLOWED_SHELL_COMMAND_KEYS.begin(),
                                      ALLOWED_SHELL_COMMAND_KEYS.end());
  EXPECT_EQ(union_of_groups, literal);
}

TEST(AllowedShellCommands, TheAuthorityHoldsOneLocalMainWindowEntryPerKeyAndNothingElse) {
  auto authority = build_shell_command_authority();
  ASSERT_TRUE(authority.ok()) << authority.error();
  const CommandAccessMap& allowed = authority->allowed_commands();
  // Must hold before the loop, which advances key once per entry with no end check of its own.
  ASSERT_EQ(allowed.size(), 92u);
  auto key = ALLOWED_SHELL_COMMAND_KEYS.begin();
  for (const auto& [command_key, entries] : allowed) {
    EXPECT_EQ(command_key, *key++);
    ASSERT_EQ(entries.size(), 1u) << command_key;
    const AllowedCommand& entry = entries.front();
    EXPECT_EQ(entry.context.kind, ExecutionContext::Kind::kLocal);
    EXPECT_FALSE(entry.context.url_pattern.has_value());
    ASSERT_EQ(entry.window_patterns.size(), 1u);
    // The window the shell builds is the one granted.
    EXPECT_EQ(entry.window_patterns.front().text(), MAIN_WINDOW_LABEL);
    EXPECT_EQ(MAIN_WINDOW_LABEL, "main");
    EXPECT_TRUE(entry.webview_patterns.empty());
    EXPECT_FALSE(entry.scope_ref.has_value());
  }
  EXPECT_TRUE(authority->denied_commands().empty());
  EXPECT_TRUE(authority->command_scopes().empty());
  EXPECT_TRUE(authority->global_scopes().empty());
  EXPECT_FALSE(authority->acl_for_app_commands());
  EXPECT_EQ(authority->manifests().size(), 12u);
}

}  // namespace
}  // namespace vantmoor::config
