// The launcher's self-updater: made afresh for each update command from
// the settings read at start-up, it reads the update feed over HTTPS, judges
// the announced version against the running one, checks an installer's
// minisign signature and hands a verified installer to the platform to
// start in place of the launcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/self_update_install.h"
#include "public_app/update_feed.h"
#include "public_app/updater_settings.h"

namespace vantmoor::app {

inline constexpr std::string_view UPDATER_NO_ENDPOINTS = "Updater does not have any endpoints set.";

// The HTTP-client settings of the feed request, which a command's hook may
// change before the updater is built.
struct UpdaterClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Each read of the answer; unset: the request timeout alone bounds it.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Refuse every address whose scheme is not "https".
  bool https_only = false;
  // Trusted authorities in place of the system's; empty in the shipped program.
  std::string ca_file;
};
using ClientOptionsHook = std::function<UpdaterClientOptions(UpdaterClientOptions)>;

// What every updater starts from, fixed for the life of the process.
struct UpdaterContext {
  UpdaterSettings settings;
  // The launcher's own command-line arguments, without the program path.
  std::vector<std::string> launcher_arguments;
  // The running launcher's version.
  std::string current_version;
  std::shared_ptr<const platform::SelfUpdateInstall> install;
  // Run just before the process ends for the installer; may be empty.
  std::function<void()> before_exit;
  // The client's trusted authorities; empty: the system's.
  std::string ca_file;
};

// An update the feed announces: a version that counts as newer.
using AvailableUpdate = UpdateFeed;

class Updater {
 public:
  // Reads the feed from the first endpoint that answers it. Nothing when the
  // announced version is no update for the running one (or the feed answers
  // 204). Failures name the request, the answer or the reading rule.
  Result<std::optional<AvailableUpdate>> check_for_update() const;

  // The installer's minisign signature by the configured key, and the
  // signed-version rule when the settings require it.
  Result<void> verify_update_signature(const AvailableUpdate& update,
                                       std::string_view installer) const;

  // Starts the installer with the install mode's arguments and ends the
  // process. Returns only when that failed.
  Result<void> install_update(std::string_view installer) const;

  // The installer's arguments: the mode's own, "/UPDATE", "/R" (but in
  // basicUi), "/ARGS", the launcher's arguments, the extra installer args.
  std::vector<std::string> installer_arguments() const;

 private:
  friend class UpdaterBuilder;
  Updater(const UpdaterContext& context, std::vector<std::string> endpoints,
          std::chrono::milliseconds timeout, UpdaterClientOptions options)
      : context_(&context),
        endpoints_(std::move(endpoints)),
        timeout_(timeout),
        options_(std::move(options)) {}

  Result<std::optional<AvailableUpdate>> check_endpoint(const std::string& endpoint) const;

  const UpdaterContext* context_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_;
  UpdaterClientOptions options_;
};

// One updater's settings before it is built. The context must outlive the
// builder and the updater.
class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(const UpdaterContext& context)
      : context_(&context), endpoints_(context.settings.endpoints) {}

  // Replaces the feed addresses; each must use https (UPDATER_INSECURE_ENDPOINT).
  Result<void> set_update_endpoints(std::vector<std::string> endpoints);
  // Bounds each whole feed request.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void set_client_options(ClientOptionsHook hook) { hook_ = std::move(hook); }

  // UPDATER_NO_ENDPOINTS without a feed address.
  Result<Updater> build() const;

 private:
  const UpdaterContext* context_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  ClientOptionsHook hook_;
};

}  // namespace vantmoor::app
