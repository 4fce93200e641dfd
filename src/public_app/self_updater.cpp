/*
 * Builds an updater from the process-wide context and lets it read a feed, judge the version,
 * verify an installer and hand it to the platform. The builder collects endpoints, timeout and
 * client options; the updater then asks its endpoints in order until one gives a valid answer.
 * Verification and installation are separate calls, and install_update does not verify, so the
 * caller must do that first. Builder and updater both point to the context instead of owning it.
 */
#include "public_app/self_updater.h"

#include <algorithm>
#include <chrono>

#include "common/cancel_token.h"
#include "common/semantic_version.h"
#include "common/whatwg_url.h"
#include "platform/http_client.h"
#include "security/update_signature.h"

namespace vantmoor::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;

Failure fail(std::string message) {
  return Failure{std::move(message)};
}

// Whether `announced` counts as an update of `current`: newer by semantic
// version precedence, or with downgrades allowed any other precedence.
Result<bool> is_update(std::string_view announced, std::string_view current,
                       bool allow_downgrades) {
  // A version that does not parse is an error, not "no update". With 1.10.0 running, an announced
  // 1.9.0 has lower precedence and counts only when downgrades are allowed; an equal version does
  // not count either way.
  auto offered = parse_version(without_leading_v(announced));
  auto running = parse_version(without_leading_v(current));
  if (!offered || !running)
    return fail("Cannot compare the versions " + std::string(announced) + " and " +
                std::string(current));
  const int order = compare_precedence(*offered, *running);
  return allow_downgrades ? order != 0 : order > 0;
}

// The body, at most UPDATE_FEED_SIZE_LIMIT bytes.
Result<std::string> read_feed_body(platform::HttpResponse& response, const CancelToken& expired) {
  // An early refusal when the server declares its length. The loop still counts for itself,
  // because the header may be absent.
  const auto declared = response.content_length();
  if (declared && *declared > UPDATE_FEED_SIZE_LIMIT)
    return fail("Update feed is larger than " + std::to_string(UPDATE_FEED_SIZE_LIMIT) + " bytes");
  std::string body;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    auto got = response.read(chunk.data(), chunk.size());
    if (!got) {
      // The token is asked too, since a read that failed after the deadline may report some other
      // error.
      if (got.is_cancelled() || expired.requested())
        return fail("Update feed request timed out");
      return fail("Update feed download failed: " + got.error());
    }
    // Zero bytes mark the end of the body; an empty body is returned as such and left to the feed
    // parser.
    if (*got == 0)
      return body;
    // Tested before appending, so the body never grows past the limit, while one of exactly the
    // limit is accepted.
    if (body.size() + *got > UPDATE_FEED_SIZE_LIMIT)
      return fail("Update feed is larger than " + std::to_string(UPDATE_FEED_SIZE_LIMIT) +
                  " bytes");
    body.append(chunk.data(), *got);
  }
}

}  // namespace

Result<void> UpdaterBuilder::set_update_endpoints(std::vector<std::string> endpoints) {
  // Checked before the assignment: a refused list leaves the earlier endpoints in place.
  RETURN_IF_ERROR(
      check_endpoint_schemes(endpoints, context_->settings.dangerous_insecure_transport_protocol));
  endpoints_ = std::move(endpoints);
  return success();
}

Result<Updater> UpdaterBuilder::build() const {
  if (endpoints_.empty())
    return fail(std::string(UPDATER_NO_ENDPOINTS));
  UpdaterClientOptions options;
  options.ca_file = context_->ca_file;
  // The hook receives options that already carry ca_file, so it has to change the value it was
  // given and return it; starting from fresh options would lose that setting.
  if (hook_)
    options = hook_(std::move(options));
  return Updater(*context_, endpoints_, timeout_, std::move(options));
}

Result<std::optional<AvailableUpdate>> Updater::check_for_update() const {
  // Returned as it is only when the list is empty; otherwise each failed endpoint overwrites it
  // and the last failure is reported.
  Failure last{std::string(UPDATER_NO_ENDPOINTS)};
  for (const std::string& endpoint : endpoints_) {
    auto checked = check_endpoint(endpoint);
    // "No update" is a success as well: the first endpoint that says so ends the search, and later
    // ones are not asked.
    if (checked)
      return checked;
    last = std::move(checked).failure();
  }
  return last;
}

Result<std::optional<AvailableUpdate>> Updater::check_endpoint(const std::string& endpoint) const {
  const auto address = url::parse(endpoint);
  if (!address)
    return fail("invalid updater endpoint URL \"" + endpoint + "\"");
  // Covers endpoints taken straight from the settings too, which did not pass through
  // set_update_endpoints.
  if (options_.https_only && address->scheme != "https")
    return fail("Update feed address must use https: " + endpoint);

  // The request timeout bounds the whole request: its end ends every wait.
  const auto deadline = Clock::now() + timeout_;
  CancelToken expired([deadline] { return Clock::now() >= deadline; });
  // No redirect is followed: the feed is fetched from the address as given.
  ASSIGN_OR_RETURN(platform::HttpClient client,
                   platform::HttpClient::create(platform::HttpClientSettings{
                       .connect_timeout = std::min(options_.connect_timeout, timeout_),
                       .wait_timeout = std::min(options_.read_timeout.value_or(timeout_), timeout_),
                       .user_agent = {},
                       .ca_file = options_.ca_file,
                       .redirect_policy = {},
                       .cancel = expired,
                   }));
  auto response = client.get(endpoint, {{"Accept", "application/json"}});
  if (!response) {
    if (response.is_cancelled() || expired.requested())
      return fail("Update feed request timed out");
    return fail("Update feed request failed: " + response.error());
  }
  const int status = (*response)->status();
  if (status == 204)
    return std::optional<AvailableUpdate>();
  // As redirects are not followed, a 302 ends here as a failure and the next endpoint gets its
  // turn.
  if (status != 200)
    return fail("Update feed answered HTTP " + std::to_string(status));
  ASSIGN_OR_RETURN(std::string body, read_feed_body(**response, expired));
  auto feed = parse_update_feed(body);
  if (!feed)
    return fail("Invalid update feed: " + feed.error());
  ASSIGN_OR_RETURN(bool newer, is_update(feed->version, context_->current_version,
                                         context_->settings.allow_downgrades));
  if (!newer)
    return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(*feed));
}

Result<void> Updater::verify_update_signature(const AvailableUpdate& update,
                                              std::string_view installer) const {
  const UpdaterSettings& settings = context_->settings;
  // The version goes along for the signed-version rule, which applies only when
  // require_signed_version is set.
  return security::verify_update_signature(settings.pubkey, update.signature, installer,
                                           update.version, settings.require_signed_version);
}

// The order matters: what follows "/ARGS" starts with the launcher's own arguments, so the
// installer's switches come before it. Passive mode with one launcher argument x gives /P /UPDATE
// /R /ARGS x; basicUi gives /UPDATE /ARGS x.
std::vector<std::string> Updater::installer_arguments() const {
  const InstallMode mode = context_->settings.install_mode();
  std::vector<std::string> arguments;
  if (mode == InstallMode::kPassive)
    arguments.push_back("/P");
  else if (mode == InstallMode::kQuiet)
    arguments.push_back("/S");
  arguments.push_back("/UPDATE");
  if (mode != InstallMode::kBasicUi)
    arguments.push_back("/R");
  arguments.push_back("/ARGS");
  // Each argument is handed over as it is, with no quoting to undo.
  arguments.insert(arguments.end(), context_->launcher_arguments.begin(),
                   context_->launcher_arguments.end());
  if (context_->settings.installer) {
    const auto& extra = context_->settings.installer->installer_args;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
  }
  return arguments;
}

// The before_exit hook is handed over rather than called here, so a failure before the process
// ends need not have run it.
Result<void> Updater::install_update(std::string_view installer) const {
  return context_->install->install_and_exit(installer, installer_arguments(),
                                             context_->before_exit);
}

}  // namespace vantmoor::app
