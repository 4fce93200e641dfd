#include "engine/feed_check.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/download_package.h"
#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "platform/fs/package_files.h"
#include "platform/fs/regular_file_leftovers.h"
#include "records/record_copy.h"
#include "security/address_rules.h"
#include "security/endpoint_text.h"
#include "security/envelope_verification.h"
#include "security/limits.h"
#include "security/rfc3339.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace {

// One more byte than a feed may hold, so an oversized body is still refused
// by the feed verification with its own message.
constexpr std::size_t kFeedReadLimit = security::MANIFEST_SIZE_LIMIT + 1;
constexpr std::size_t kFeedReadChunk = 131072;

// The trust policy's verdict on a feed of the selected channel, clock included.
Result<records::Manifest> verify_feed(const Engine& engine, std::string_view document,
                                      const std::string& channel) {
  return security::verify_envelope(
      document, engine.release_key(),
      security::EnvelopeCheck{.expected_channel = channel, .check_clock = true},
      *engine.services().clock, trust_policy(engine.services()));
}

Result<std::string> fetch_feed(const Engine& engine, const std::string& address) {
  ASSIGN_OR_RETURN(platform::HttpClient client, build_download_client(engine.services().http));
  auto response = client.get(address, {});
  if (!response)
    return Failure{std::string(ENDPOINT_UNREACHABLE_MESSAGE)};
  int status = (*response)->status();
  if (status >= 400 && status <= 599)
    return Failure{std::string(ENDPOINT_ERROR_MESSAGE)};
  std::string body;
  while (body.size() < kFeedReadLimit) {
    std::size_t at = body.size();
    body.resize(std::min(kFeedReadLimit, at + kFeedReadChunk));
    auto read = (*response)->read(body.data() + at, body.size() - at);
    if (!read)
      return Failure{std::string(FEED_INTERRUPTED_MESSAGE)};
    body.resize(at + *read);
    if (*read == 0)
      break;
  }
  return body;
}

// Writes the channel's catalog cache. A write whose rename took effect but
// whose folder sync failed fails too (a later sync of the same folder says
// nothing of the entry the failed one lost), and the former cache goes back
// first, so that the failed check leaves the cache as any failed write does.
Result<void> write_catalog_cache(const std::filesystem::path& cache, std::string_view body) {
  auto former = platform::read_regular_file(cache, security::MANIFEST_SIZE_LIMIT);
  auto written = storage::write_file_atomically(cache, body);
  if (written || !written.failure().is_not_durable())
    return written;
  // The first failure is the answer, whatever the undo meets.
  if (former)
    (void)storage::write_file_atomically(cache, *former);
  else
    (void)platform::remove_regular_file(cache);
  return Failure{written.error()};
}

// Steps from the download to the saved state; the state mutex is held from
// the sequence check to the save, so no other change interleaves.
Result<records::Manifest> fetch_and_accept(Engine& engine, const records::Settings& settings,
                                           const std::string& address, std::string& body) {
  ASSIGN_OR_RETURN(body, fetch_feed(engine, address));
  ASSIGN_OR_RETURN(records::Manifest manifest, verify_feed(engine, body, settings.channel));
  auto state = engine.state().lock();
  auto highest = state->highestSequences.find(settings.channel);
  if (highest != state->highestSequences.end() && manifest.sequence < highest->second)
    return Failure{std::string(FEED_ROLLBACK_MESSAGE)};
  records::PersistentState next = records::clone_persistent_state(*state);
  next.highestSequences[settings.channel] = manifest.sequence;
  RETURN_IF_ERROR(
      write_catalog_cache(storage::catalog_file_path(engine.data_root(), settings.channel), body));
  RETURN_IF_ERROR(save_and_replace_state(engine, *state, std::move(next)));
  return manifest;
}

}  // namespace

EngineResult<records::StateView> check_updates_task(Engine& engine) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  const records::Settings settings = records::clone_settings(engine.state().lock()->settings);
  if (settings.releaseEndpoint.empty())
    return Failure{std::string(ENDPOINT_MISSING_MESSAGE)};
  const std::string address = security::expand_channel(settings.releaseEndpoint, settings.channel);
  ASSIGN_OR_RETURN(const url::Url checked, security::check_release_url(address));

  // The request goes to the checked address as the parser serialises it: the
  // HTTP library may read the original text differently (another host even).
  std::string body;
  auto accepted = fetch_and_accept(engine, settings, checked.href(), body);
  if (!accepted) {
    engine.ui().lock()->last_error = accepted.error();
    return std::move(accepted).failure();
  }
  SharedCatalog former;
  {
    SharedCatalog fresh = std::make_shared<const VerifiedCatalog>(
        VerifiedCatalog{.manifest = std::move(*accepted), .envelope = std::move(body)});
    auto ui = engine.ui().lock();
    former = std::exchange(ui->catalog, std::move(fresh));
    ui->last_check = security::format_rfc3339_utc(engine.services().clock->now());
    ui->last_error.reset();
  }
  auto view = build_state_view(engine);
  if (!view)
    engine.ui().lock()->last_error = view.error();
  return view;
}

void restore_cached_catalog(Engine& engine) {
  const std::string channel = engine.state().lock()->settings.channel;
  const auto path = storage::catalog_file_path(engine.data_root(), channel);
  if (!storage::guard_launcher_path(path))
    return;
  auto bytes = platform::read_regular_file(path, security::MANIFEST_SIZE_LIMIT);
  if (!bytes)
    return;
  auto manifest = verify_feed(engine, *bytes, channel);
  if (!manifest)
    return;
  {
    auto state = engine.state().lock();
    auto highest = state->highestSequences.find(channel);
    if (highest != state->highestSequences.end() && manifest->sequence < highest->second)
      return;
  }
  replace_catalog(engine, std::make_shared<const VerifiedCatalog>(VerifiedCatalog{
                              .manifest = std::move(*manifest), .envelope = std::move(*bytes)}));
}

void replace_catalog(Engine& engine, SharedCatalog catalog) {
  SharedCatalog former;
  auto ui = engine.ui().lock();
  former = std::exchange(ui->catalog, std::move(catalog));
}

}  // namespace vantmoor::engine
