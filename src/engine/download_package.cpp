/*
 * Downloads a release archive into a partial file, resuming from the bytes an earlier attempt left
 * there. The kept bytes are hashed first, then the rest is requested, the answer's status, range
 * and length are checked against the release's size, and each chunk is appended, hashed and
 * reported. Redirects pass through the policy installed in the HTTP client, which judges each
 * target against the addresses already requested. Failures during the transfer leave the partial
 * file in place, and its length is what tells the next call where to continue.
 */
#include "engine/download_package.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/whatwg_url.h"
#include "engine/operation_guard.h"
#include "platform/fs/file_system.h"
#include "platform/fs/package_files.h"
#include "platform/sha256.h"
#include "records/state_view.h"
#include "security/address_rules.h"
#include "storage/io_messages.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooManyRedirects = "Too many release redirects";
constexpr std::string_view kUnsafeRedirect = "Unsafe release redirect";
constexpr std::string_view kDowngrade = "HTTPS downgrade refused";
constexpr std::string_view kLeftLoopbackHost =
    "Local test redirects may not leave their loopback host";

constexpr std::string_view kCouldNotConnect = "Package download could not connect; retry to resume";
// Starts with a space because the release title is put in front of it.
constexpr std::string_view kUnavailableInRegion =
    " is unavailable for download in your region due to distribution restrictions. Your "
    "existing files and saves are unchanged. (HTTP 451)";
constexpr std::string_view kServerStatus = "Package server returned HTTP ";
constexpr std::string_view kMissingContentRange = "Partial download is missing Content-Range";
constexpr std::string_view kDifferentRange =
    "Server returned a different download range; download rejected";
constexpr std::string_view kInvalidContentRange = "Invalid download Content-Range";
constexpr std::string_view kRangeMismatch = "Download range does not match the signed package size";
constexpr std::string_view kLengthMismatch =
    "Package Content-Length does not match the signed release";
constexpr std::string_view kInterrupted =
    "Download interrupted. Retry to resume the retained partial package.";
constexpr std::string_view kExceedsSignedSize = "Package exceeds its signed size";
constexpr std::string_view kEndedEarly = "Download ended early; retry to resume";

Failure fail(std::string_view message) {
  return Failure{std::string(message)};
}

// The scheme and host of an address already requested (it parsed before).
url::Url parsed(const std::string& address) {
  return url::parse(address).value_or(url::Url{});
}

// The checks of a 206 answer to a request from byte `offset` of a package of `size` bytes.
Result<void> check_content_range(const std::optional<std::string>& header, std::uint64_t offset,
                                 std::uint64_t size) {
  // Only printable ASCII and tabs count as a readable header; other bytes are treated as if the
  // header were absent.
  const bool visible = header && std::all_of(header->begin(), header->end(), [](char c) {
                         return (c >= 0x20 && c <= 0x7e) || c == '\t';
                       });
  if (!visible)
    return fail(kMissingContentRange);
  const std::string_view text = *header;
  // With offset 400 and size 1000 the one accepted form is "bytes 400-999/1000". The dash belongs
  // to the expected start, or an answer from byte 4000 would pass this first test.
  const std::string expected_start = "bytes " + std::to_string(offset) + "-";
  if (!text.starts_with(expected_start))
    return fail(kDifferentRange);
  const std::string_view rest = text.substr(6);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return fail(kInvalidContentRange);
  const std::string_view range = rest.substr(0, slash);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos)
    return fail(kInvalidContentRange);
  const auto first = parse_decimal_u64(range.substr(0, dash));
  const auto last = parse_decimal_u64(range.substr(dash + 1));
  const auto total = parse_decimal_u64(rest.substr(slash + 1));
  // The range must reach the package's last byte, and an unknown total, written "*", does not
  // parse and is refused. `size` is at least 1 here, since the caller returns early when nothing
  // is left to fetch, so `size - 1` cannot wrap.
  if (!first || !last || !total || *first != offset || *last != size - 1 || *total != size)
    return fail(kRangeMismatch);
  return success();
}

// The partial file's size, 0 when it cannot be inspected (absent included).
// A file with another name besides this one is not ours: its bytes count for
// nothing, and the fresh download replaces it instead of writing through.
std::uint64_t partial_size(const fs::path& partial) {
  auto entry = platform::inspect_entry(partial);
  if (!entry || !entry->has_value() || (*entry)->kind != platform::EntryKind::kFile ||
      (*entry)->links > 1)
    return 0;
  return (*entry)->size;
}

// Makes `hasher` a hasher fed with the `kept` bytes of the partial file,
// ready for the rest, or none when they cannot be read back as they were. A
// cancel while they are read is answered as one.
Result<void> hash_kept_bytes(const StageControl& control, const fs::path& partial,
                             std::uint64_t kept, std::optional<platform::Sha256>& hasher) {
  hasher.emplace();
  if (kept == 0)
    return success();
  auto fed = platform::hash_file_into(partial, *hasher, control.cancel());
  if (fed.is_cancelled())
    return StageControl::cancellation();
  // Unreadable bytes or a changed length do not stop the download. The hasher is dropped instead,
  // and the download then ends without a digest rather than with one that misses part of the file.
  if (!fed || *fed != kept)
    hasher.reset();
  return success();
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // One leading "+" is accepted, but a lone "+" leaves nothing and is refused.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a further digit 5
    // gives exactly the 64-bit maximum and passes, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string new_copy_buffer() {
  return std::string(DOWNLOAD_BUFFER_SIZE, '\0');
}

Result<void> release_redirect_policy(std::string_view target,
                                     const std::vector<std::string>& requested) {
  if (requested.size() > MAX_RELEASE_REDIRECTS)
    return fail(kTooManyRedirects);
  auto checked = security::check_release_url(target);
  if (!checked)
    return fail(kUnsafeRedirect);
  // With no earlier address there is nothing to compare the target with, so the address check
  // alone decides.
  if (requested.empty())
    return success();
  // One https address anywhere in the chain is enough: later hops may not return to http, even if
  // the chain began there.
  const bool was_https = std::any_of(requested.begin(), requested.end(), [](const auto& address) {
    return parsed(address).scheme == "https";
  });
  if (was_https && checked->scheme != "https")
    return fail(kDowngrade);
  // A chain that began over http stays on its first host, also when the target is https. The
  // comparison is with the first address, not the previous one.
  const url::Url first = parsed(requested.front());
  if (first.scheme == "http" && checked->host != first.host)
    return fail(kLeftLoopbackHost);
  return success();
}

Result<std::string> call_release_redirect_policy(const std::string& current,
                                                 const std::string& location,
                                                 const std::vector<std::string>& requested) {
  const std::optional<url::Url> base = url::parse(current);
  // A Location may be relative, so it is resolved against the address that sent it: "b.zip" from
  // "/dl/a.zip" means "/dl/b.zip". The serialised result is both what the policy checks and what
  // is returned.
  std::optional<url::Url> target = base ? url::parse(location, *base) : std::nullopt;
  if (!target)
    return fail(kUnsafeRedirect);
  std::string address = target->href();
  RETURN_IF_ERROR(release_redirect_policy(address, requested));
  return address;
}

EngineResult<platform::HttpClient> build_download_client(const HttpSettings& http) {
  return build_download_client(http, CancelToken());
}

EngineResult<platform::HttpClient> build_download_client(const HttpSettings& http,
                                                         CancelToken cancel) {
  platform::HttpClientSettings settings;
  settings.connect_timeout = http.connect_timeout;
  settings.wait_timeout = http.timeout;
  settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
  settings.ca_file = http.ca_file;
  settings.redirect_policy = &call_release_redirect_policy;
  settings.cancel = std::move(cancel);
  auto client = platform::HttpClient::create(std::move(settings));
  if (!client)
    return storage::io_failure(storage::IO_CREATE_DOWNLOAD_CLIENT, client.failure());
  return client;
}

EngineResult<DownloadedPackage> download_package(const StageControl& control,
                                                 const HttpSettings& http,
                                                 const records::Release& release,
                                                 const fs::path& partial) {
  const std::uint64_t size = release.archiveSize;
  std::uint64_t received = partial_size(partial);
  // More bytes than the package has cannot be its beginning, so the file is emptied and the
  // download starts over.
  if (received > size) {
    auto emptied = platform::create_fresh_file(partial);
    if (!emptied)
      return emptied.failure();
    received = 0;
  }
  control.report(records::PHASE_DOWNLOADING, received, size,
                 received > 0 ? PROGRESS_RESUMING : PROGRESS_DOWNLOADING);
  // A full-length partial needs no request. It is returned without a digest because its bytes were
  // not hashed here, and before the cancel check, so a finished file still counts as success.
  if (received == size)
    return DownloadedPackage{};
  RETURN_IF_ERROR(control.check_cancelled());
  std::optional<platform::Sha256> hasher;
  RETURN_IF_ERROR(hash_kept_bytes(control, partial, received, hasher));

  ASSIGN_OR_RETURN(platform::HttpClient client, build_download_client(http, control.cancel()));
  // Sizes, ranges and the digest all refer to the archive's own bytes, so the server is asked not
  // to compress the body.
  std::vector<platform::HttpHeader> headers{{"Accept-Encoding", "identity"}};
  if (received > 0)
    headers.push_back({"Range", "bytes=" + std::to_string(received) + "-"});
  // The checked address as the parser serialises it, never the signed text
  // itself, which the HTTP library may read differently (another host even).
  auto checked = security::check_release_url(release.archiveUrl);
  if (!checked)
    return fail(kCouldNotConnect);
  auto response = client.get(checked->href(), headers);
  if (!response)
    return response.is_cancelled() ? StageControl::cancellation() : fail(kCouldNotConnect);
  platform::HttpResponse& answer = **response;

  switch (answer.status()) {
    case 200:
      // A 200 carries the whole package even if a range was asked for. The count and the hasher
      // both restart, or the kept bytes would be counted and hashed twice.
      received = 0;
      hasher.emplace();
      break;
    case 206:
      RETURN_IF_ERROR(check_content_range(answer.header("Content-Range"), received, size));
      break;
    case 451:
      return Failure{release.title + std::string(kUnavailableInRegion)};
    default:
      return Failure{std::string(kServerStatus) + std::to_string(answer.status())};
  }
  // The declared length covers only this answer's body: with 400 of 1000 bytes kept, a 206 must
  // declare 600. An answer that declares no length is held to the size by the read loop and the
  // final check.
  if (auto length = answer.content_length(); length && *length != size - received)
    return fail(kLengthMismatch);

  // Must follow the status switch, which may have set `received` back to 0. Appending a full body
  // to old bytes would corrupt the package.
  auto file = received == 0 ? platform::StreamedFile::create_fresh(partial)
                            : platform::StreamedFile::open_appending(partial);
  if (!file)
    return file.failure();

  std::string buffer = new_copy_buffer();
  for (;;) {
    RETURN_IF_ERROR(control.check_cancelled());
    auto n = answer.read(buffer.data(), buffer.size());
    if (!n)
      return n.is_cancelled() ? StageControl::cancellation() : fail(kInterrupted);
    if (*n == 0)
      break;
    // The sum is capped at the maximum instead of wrapping to a small number that would pass the
    // size check. That check comes before the write, so the surplus chunk is not stored.
    const std::uint64_t after = received > std::numeric_limits<std::uint64_t>::max() - *n
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : received + *n;
    if (after > size)
      return fail(kExceedsSignedSize);
    const std::string_view chunk(buffer.data(), *n);
    if (auto written = file->append(chunk); !written)
      return storage::io_failure(storage::IO_WRITE_DOWNLOAD, written.failure());
    if (hasher)
      hasher->update(chunk);
    // Advances only after the append succeeded, so the reported progress counts bytes already
    // handed to the file.
    received = after;
    control.report(records::PHASE_DOWNLOADING, received, size, PROGRESS_DOWNLOADING);
  }
  // Syncing before the length check covers a body that ended early too, whose bytes the next
  // attempt resumes from.
  RETURN_IF_ERROR(file->sync());
  if (received != size)
    return fail(kEndedEarly);
  if (!hasher)
    return DownloadedPackage{};
  // The digest covers the whole package, both the kept bytes fed in before the request and the
  // chunks added since.
  return DownloadedPackage{platform::FileDigest{platform::to_hex(hasher->finish()), received}};
}

}  // namespace vantmoor::engine
