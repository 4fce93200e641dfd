/*
 * Drives save_settings_task the way a settings form would: take the stored settings, change some
 * fields, save, then look at what was kept. The fixture first publishes a feed, checks it for
 * updates and saves once, so that a catalog is in memory and state.json exists before a test
 * begins. Results are compared in three places that must agree: the returned view, the engine's
 * state and the bytes on disk. The catalog in the UI state shows whether a save threw away what
 * was known of the feed.
 */
#include "engine/save_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/feed_check.h"
#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "records/record_io.h"
#include "storage/atomic_write.h"
#include "support/install_fixture.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using records::Settings;
using test_support::InstallFixture;
using test_support::read_file;

// The exact text state.json should hold for a state, so a file can be compared byte for byte.
std::string serialized(const records::PersistentState& state) {
  std::string json;
  records::serialize_persistent_state(state, json);
  return json;
}

// An engine whose catalog holds one published game, with its settings saved.
class SaveSettingsTest : public ::testing::Test {
 protected:
  // The order matters: the check can find the game only once it is published, and the save gives
  // state_on_disk a file to read. A fatal failure here keeps the test body from running.
  void SetUp() override {
    fixture_.publish("stable", 1,
                     {fixture_.make_package("quest", "1.0", {{"q.exe", "q"}}).release});
    auto checked = check_updates_task(engine());
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_TRUE(save_settings_task(engine(), stored()));
  }

  Engine& engine() { return fixture_.engine(); }
  // Returns a copy made while the lock is held; the lock is gone when the caller edits its form.
  Settings stored() { return engine().state().lock()->settings; }
  bool has_catalog() { return engine().ui().lock()->catalog != nullptr; }
  fs::path state_file() const { return fixture_.root() / "state.json"; }
  std::string state_on_disk() const { return read_file(state_file()); }

  // Saves `settings`, requiring success; returns what is stored afterwards,
  // checking that memory and state.json agree.
  Settings save(Settings settings) {
    auto saved = save_settings_task(engine(), std::move(settings));
    // Not an ASSERT, since those return without a value and this function has to return Settings.
    EXPECT_TRUE(saved) << saved.error();
    // Copies the state, so the lock is released before the file is read and compared.
    const records::PersistentState state = *engine().state().lock();
    EXPECT_EQ(state_on_disk(), serialized(state));
    if (saved) {
      EXPECT_EQ(saved->settings, state.settings);
    }
    return state.settings;
  }

  InstallFixture fixture_;
};

TEST_F(SaveSettingsTest, StoresTheFormAsReceived) {
  Settings form = stored();
  form.autoUpdate = false;
  form.autoUpdateLauncher = false;
  form.networkMode = "lan";
  form.serverHost = "192.168.1.20";
  form.serverName = "Attic";
  form.serverPort = 1;
  form.playerName = "night-owl";
  EXPECT_EQ(save(form), form);
  EXPECT_TRUE(has_catalog());  // nothing that names the feed changed
}

TEST_F(SaveSettingsTest, AChangeOfServerHostAloneClearsTheFormerDisplayName) {
  Settings form = stored();
  form.networkMode = "lan";
  form.serverHost = "10.0.0.5";
  form.serverName = "Basement";
  ASSERT_EQ(save(form).serverName, "Basement");

  // A new host with an unchanged name means the name described the old host, so it is emptied.
  form.serverHost = "10.0.0.6";  // the name still says "Basement"
  EXPECT_EQ(save(form).serverName, "");

  form.serverHost = "10.0.0.7";
  form.serverName = "Garage";  // entered together with the new host
  EXPECT_EQ(save(form).serverName, "Garage");

  // With the host unchanged, a new name is stored as it stands.
  form.serverName = "Loft";  // same host, new name
  EXPECT_EQ(save(form).serverName, "Loft");
}

TEST_F(SaveSettingsTest, TheFormNeverSetsTheDiscPath) {
  // Sets the path by a direct state change, because a settings save would ignore it.
  ASSERT_TRUE(commit_state_change(engine(), [](records::PersistentState& s) {
                s.settings.discPath = "/media/disc";
              }).ok());
  Settings form = stored();
  form.discPath = "/elsewhere";
  EXPECT_EQ(save(form).discPath, "/media/disc");
  // An absent path is ignored like a different one, so a form that leaves the field out cannot
  // erase it.
  form.discPath.reset();
  EXPECT_EQ(save(form).discPath, "/media/disc");
}

TEST_F(SaveSettingsTest, TheLauncherUpdateServiceStaysTheOfficialOrTheStoredOne) {
  const std::string before = state_on_disk();
  Settings form = stored();
  form.launcherUpdateEndpoint = "https://updates.example/launcher.json";
  // A harmless second change in the same form: it must be lost too, which shows that a refusal
  // stores no part of the form.
  form.autoUpdate = false;
  auto refused = save_settings_task(engine(), form);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only the official launcher update service is supported.");
  EXPECT_TRUE(stored().autoUpdate);
  EXPECT_EQ(state_on_disk(), before);

  // The built-in service passes, and then so does the stored value.
  form.launcherUpdateEndpoint = engine().services().deployment.launcher_update_endpoint;
  EXPECT_EQ(save(form).launcherUpdateEndpoint, form.launcherUpdateEndpoint);
  EXPECT_EQ(save(form).launcherUpdateEndpoint, form.launcherUpdateEndpoint);
  form.launcherUpdateEndpoint = "";  // turning it off is a change to neither
  // An empty endpoint passes validate_settings, so this refusal comes from the save's own
  // comparison with the built-in and stored values.
  EXPECT_EQ(save_settings_task(engine(), form).error(),
            "Only the official launcher update service is supported.");
}

TEST_F(SaveSettingsTest, AChangedChannelOrReleaseEndpointDropsTheCatalog) {
  // Dropping the catalog must not make it look as if no check had ever been done, so the time is
  // kept for comparison.
  const std::optional<std::string> last_check = engine().ui().lock()->last_check;
  ASSERT_TRUE(last_check.has_value());
  Settings form = stored();
  // A change that has nothing to do with the feed comes first, to show that saving alone keeps the
  // catalog.
  form.autoUpdate = false;
  save(form);
  ASSERT_TRUE(has_catalog());

  form.channel = "experimental";
  auto saved = save_settings_task(engine(), form);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->games.empty());  // no available releases until the next check
  EXPECT_FALSE(has_catalog());
  EXPECT_EQ(engine().ui().lock()->last_check, last_check);

  form.channel = "stable";
  save(form);
  // Fills the catalog again; without this the endpoint change below would have nothing to drop.
  auto checked = check_updates_task(engine());
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(has_catalog());
  form.releaseEndpoint = "";  // accepted and stored
  EXPECT_EQ(save(form).releaseEndpoint, "");
  EXPECT_FALSE(has_catalog());
}

TEST_F(SaveSettingsTest, ARefusedOrFailedSaveChangesNothing) {
  const records::PersistentState before = *engine().state().lock();
  const std::string before_bytes = state_on_disk();
  Settings form = stored();
  // A change that would drop the catalog if it went through, so the catalog still being there
  // proves that the save stopped early enough.
  form.channel = "experimental";

  // The state file cannot be replaced: the save's own message, nothing changed.
  fs::create_directory(storage::temporary_path_for(state_file()));
  // The folder stands where the temporary file would be written, so opening it fails and
  // state.json is never replaced.
  auto failed = save_settings_task(engine(), form);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot write launcher state: Is a directory (os error 21)");
  EXPECT_EQ(*engine().state().lock(), before);
  EXPECT_EQ(state_on_disk(), before_bytes);
  EXPECT_TRUE(has_catalog());
  // Clears the way again, so that the next refusals come from their own rules and not from the
  // blocked file.
  fs::remove(storage::temporary_path_for(state_file()));

  // Invalid settings are refused by their rule.
  Settings invalid = form;
  invalid.serverPort = 0;
  EXPECT_EQ(save_settings_task(engine(), invalid).error(),
            "Server port must be between 1 and 65535");

  // Another operation holds the guard.
  {
    // Held until the block ends. A save during that time is refused at once and does not wait.
    auto guard = begin_operation(engine());
    ASSERT_TRUE(guard);
    EXPECT_EQ(save_settings_task(engine(), form).error(),
              "Another launcher operation is in progress");
  }
  EXPECT_EQ(*engine().state().lock(), before);
  EXPECT_EQ(state_on_disk(), before_bytes);
  EXPECT_TRUE(has_catalog());
}

}  // namespace
}  // namespace vantmoor::engine
