/*
 * Runs the launcher's own update as two commands with a shared opening: take the update mark on
 * the engine, pass the precheck, build an updater for the approved feed and read that feed. The
 * check turns the result into JSON. The install compares it with the version and digest its caller
 * expects, downloads the installer, repeats the precheck, verifies the signature and only then
 * starts it. Every failure returns at once, and the mark's destructor clears the engine's flag.
 */
#include "public_app/launcher_update_commands.h"

#include <utility>

#include "engine/launcher_update.h"
#include "engine/state_view.h"
#include "records/record_io.h"
#include "records/state_view.h"
#include "security/address_rules.h"

namespace vantmoor::app {
namespace {

Failure fail(std::string_view message) {
  return Failure{std::string(message)};
}

// Owns the launcher-update mark from a successful precheck until the command
// answers: however the command ends (an answer, an exception, a dropped
// job), the flag goes back to false before the reply and the engine
// reference is released.
class LauncherUpdateMark {
 public:
  explicit LauncherUpdateMark(std::shared_ptr<engine::Engine> engine)
      : engine_(std::move(engine)) {}
  // A copy would clear the flag twice, the first time while the command is still at work.
  LauncherUpdateMark(const LauncherUpdateMark&) = delete;
  LauncherUpdateMark& operator=(const LauncherUpdateMark&) = delete;
  ~LauncherUpdateMark() { engine_->set_launcher_update_running(false); }

  engine::Engine& engine() const { return *engine_; }

 private:
  std::shared_ptr<engine::Engine> engine_;
};

// Replaces the endpoints of the updater's settings with the one address the precheck returned, so
// no other feed is asked. The updater keeps a pointer to `app`, which must outlive it.
Result<Updater> build_updater(const UpdaterContext& app, const url::Url& feed,
                              std::chrono::seconds timeout, ClientOptionsHook hook) {
  UpdaterBuilder builder(app);
  RETURN_IF_ERROR(builder.set_update_endpoints({feed.href()}));
  builder.set_timeout(timeout);
  builder.set_client_options(std::move(hook));
  return builder.build();
}

// Both commands derive the digest here, by the same rule from the release address, so the text the
// check reported can be compared with what the install finds.
Result<std::string> installer_digest(const engine::Engine& engine, std::string_view address) {
  return security::check_content_address(address, "launcher", ".exe",
                                         engine::trust_policy(engine.services()));
}

std::string update_info(const std::string& digest, const AvailableUpdate& update) {
  std::string out = "{\"available\":true,\"digest\":";
  records::escape_json_string(out, digest);
  out += ",\"notes\":";
  // Missing notes become a bare null, while escape_json_string writes the quotes itself. Digest
  // ab, version 1.3.0 and no notes give
  // {"available":true,"digest":"ab","notes":null,"version":"1.3.0"}.
  if (update.notes)
    records::escape_json_string(out, *update.notes);
  else
    out += "null";
  out += ",\"version\":";
  records::escape_json_string(out, update.version);
  out += "}";
  return out;
}

}  // namespace

Result<url::Url> check_launcher_update_allowed(engine::Engine& engine) {
  ASSIGN_OR_RETURN(records::StateView view, engine::build_state_view(engine));
  for (const records::GameView& game : view.games) {
    if (game.status == records::STATUS_RUNNING)
      return fail(engine::CLOSE_GAME_BEFORE_LAUNCHER_UPDATE);
  }
  const std::string& endpoint = view.settings.launcherUpdateEndpoint;
  // Compared as text before any parsing: one trailing slash more than the deployment's address is
  // already refused here.
  if (endpoint != engine.services().deployment.launcher_update_endpoint)
    return fail(RESTORE_OFFICIAL_LAUNCHER_FEED);
  auto address = url::parse(endpoint);
  if (!address)
    return fail(INVALID_LAUNCHER_UPDATE_ENDPOINT);
  if (address->scheme != "https" || !address->username.empty() || !address->password.empty())
    return fail(LAUNCHER_UPDATE_NEEDS_HTTPS);
  return std::move(*address);
}

// Leaves read_timeout unset, so a single read may wait as long as the whole request, 10 seconds.
UpdaterClientOptions update_check_client_options(UpdaterClientOptions options) {
  options.connect_timeout = UPDATE_CHECK_CONNECT_TIMEOUT;
  options.https_only = true;
  return options;
}

UpdaterClientOptions update_install_client_options(UpdaterClientOptions options) {
  options.connect_timeout = UPDATE_INSTALL_CONNECT_TIMEOUT;
  options.read_timeout = UPDATE_INSTALL_READ_TIMEOUT;
  options.https_only = true;
  return options;
}

Result<std::string> check_launcher_update(const UpdaterContext& app,
                                          const std::shared_ptr<engine::Engine>& engine) {
  // The mark is made only after this call succeeded: a command that stops here must not clear a
  // flag it did not set.
  ASSIGN_OR_RETURN(auto marked, engine::begin_launcher_update(engine));
  const LauncherUpdateMark mark(std::move(marked));

  ASSIGN_OR_RETURN(url::Url feed, check_launcher_update_allowed(mark.engine()));
  ASSIGN_OR_RETURN(Updater updater,
                   build_updater(app, feed, UPDATE_CHECK_TIMEOUT, &update_check_client_options));
  ASSIGN_OR_RETURN(std::optional<AvailableUpdate> update, updater.check_for_update());
  if (!update)
    return std::string("{\"available\":false}");
  // An offer whose address breaks the content address rule fails the whole check, so the page is
  // not shown an update that the install would refuse.
  ASSIGN_OR_RETURN(std::string digest, installer_digest(mark.engine(), update->url));
  return update_info(digest, *update);
}

Result<void> install_launcher_update(const UpdaterContext& app,
                                     const std::shared_ptr<engine::Engine>& engine,
                                     const std::string& expected_version,
                                     const std::string& expected_digest) {
  ASSIGN_OR_RETURN(auto marked, engine::begin_launcher_update(engine));
  const LauncherUpdateMark mark(std::move(marked));

  ASSIGN_OR_RETURN(url::Url feed, check_launcher_update_allowed(mark.engine()));
  ASSIGN_OR_RETURN(Updater updater, build_updater(app, feed, UPDATE_INSTALL_TIMEOUT,
                                                  &update_install_client_options));
  ASSIGN_OR_RETURN(std::optional<AvailableUpdate> update, updater.check_for_update());
  if (!update)
    return fail(NO_LAUNCHER_UPDATE);
  // The same text goes to the digest check and to the download, so the address that was checked is
  // the one fetched.
  const std::string address = update->url;
  // Plain text comparison: v1.3.0 in the feed against an expected 1.3.0 counts as a changed
  // release.
  if (update->version != expected_version)
    return fail(LAUNCHER_RELEASE_CHANGED);
  ASSIGN_OR_RETURN(std::string digest, installer_digest(mark.engine(), address));
  // The version alone does not pin the offer: a feed may keep 1.3.0 and point to another
  // installer. From here on both digests are equal.
  if (digest != expected_digest)
    return fail(LAUNCHER_RELEASE_CHANGED);

  // The command already runs on a job thread of the blocking pool.
  ASSIGN_OR_RETURN(
      std::string installer,
      engine::download_launcher_update(engine::launcher_download_settings(mark.engine().services()),
                                       address, expected_digest));
  // A game may have started, or the settings changed, while it downloaded.
  RETURN_IF_ERROR(check_launcher_update_allowed(mark.engine()));
  // Works on the bytes just downloaded and must stay ahead of install_update, which does no
  // signature check of its own.
  RETURN_IF_ERROR(updater.verify_update_signature(*update, installer));
  RETURN_IF_ERROR(updater.install_update(installer));
  // Only when the process is still here after the installer started.
  return app.install->restart(app.launcher_arguments);
}

}  // namespace vantmoor::app
