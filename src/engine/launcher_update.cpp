#include "engine/launcher_update.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/capped_body.h"
#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "platform/http_client.h"
#include "platform/native_program.h"
#include "platform/sha256.h"

namespace vantmoor::engine {
namespace {

Failure fail(std::string_view message) {
  return Failure{std::string(message)};
}

// The installed games' identifiers, copied under the state mutex; a map keeps
// them in ascending byte order.
std::vector<std::string> installed_game_ids(Engine& engine) {
  std::vector<std::string> ids;
  auto state = engine.state().lock();
  ids.reserve(state->installed.size());
  for (const auto& entry : state->installed)
    ids.push_back(entry.first);
  return ids;
}

bool integrity_holds(std::string_view bytes, std::string_view expected_digest) {
  return bytes.size() >= 2 && bytes.size() <= LAUNCHER_PACKAGE_SIZE_LIMIT &&
         platform::is_native_program(bytes) && platform::sha256_hex(bytes) == expected_digest;
}

}  // namespace

EngineResult<std::shared_ptr<Engine>> begin_launcher_update(const std::shared_ptr<Engine>& engine) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(*engine));
  for (const std::string& id : installed_game_ids(*engine)) {
    ASSIGN_OR_RETURN(bool running, is_game_running(*engine, id));
    if (running)
      return fail(CLOSE_GAME_BEFORE_LAUNCHER_UPDATE);
  }
  engine->set_launcher_update_running(true);
  return std::shared_ptr<Engine>(engine);
}

LauncherDownloadSettings launcher_download_settings(const EngineServices& services) {
  return LauncherDownloadSettings{.ca_file = services.http.ca_file};
}

EngineResult<std::string> download_launcher_update(const LauncherDownloadSettings& settings,
                                                   const std::string& address,
                                                   std::string_view expected_digest) {
  // No redirect policy: a redirect is answered as it is. No user agent.
  ASSIGN_OR_RETURN(platform::HttpClient client,
                   platform::HttpClient::create(platform::HttpClientSettings{
                       .connect_timeout = settings.connect_timeout,
                       .wait_timeout = settings.timeout,
                       .user_agent = {},
                       .ca_file = settings.ca_file,
                       .redirect_policy = {},
                       // Nothing pauses or cancels the installer download.
                       .cancel = {},
                   }));
  auto response = client.get(address, {});
  if (!response)
    return fail(LAUNCHER_DOWNLOAD_FAILED);
  const auto declared = (*response)->content_length();
  if ((*response)->status() != 200 || (declared && *declared > LAUNCHER_PACKAGE_SIZE_LIMIT))
    return fail(LAUNCHER_DOWNLOAD_UNEXPECTED);
  // At most one byte beyond the limit, so that an oversized answer is seen
  // without holding more of it.
  auto bytes = read_body_up_to(**response, LAUNCHER_PACKAGE_SIZE_LIMIT + 1);
  if (!bytes)
    return fail(LAUNCHER_DOWNLOAD_INTERRUPTED);
  if (!integrity_holds(*bytes, expected_digest))
    return fail(LAUNCHER_PACKAGE_INTEGRITY_FAILED);
  return std::move(*bytes);
}

}  // namespace vantmoor::engine
