// Fetching a game package into its partial file, resuming from the bytes
// already there, and the HTTP client the engine uses for its feed and
// packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel_token.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/stage_control.h"
#include "platform/fs/file_digest.h"
#include "platform/http_client.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

inline constexpr std::size_t DOWNLOAD_BUFFER_SIZE = 131072;
inline constexpr std::size_t MAX_RELEASE_REDIRECTS = 4;
inline constexpr std::string_view DOWNLOAD_USER_AGENT = "VantmoorGames/0.2.7";

// A blocking client with the engine's timeouts (connect, and each wait on its
// own), the user agent and release_redirect_policy on every hop. The CA file
// comes from the engine services (empty: the system's trusted roots).
// Failure: "Cannot create download client: " and the library's text.
EngineResult<platform::HttpClient> build_download_client(const HttpSettings& http);
// The same, with every wait of its requests ended by `cancel`.
EngineResult<platform::HttpClient> build_download_client(const HttpSettings& http,
                                                         CancelToken cancel);

// Decides one redirect to `target` after the addresses `requested` so far
// (the first one first): at most four redirects, every hop a release address,
// no step down from https, and a plain-http loopback request stays on its
// first host. The refusal texts end the request; callers show their own.
Result<void> release_redirect_policy(std::string_view target,
                                     const std::vector<std::string>& requested);

// The client's hook: resolves the Location header against the address that
// sent it and asks release_redirect_policy. A Location that does not resolve
// is refused as an unsafe redirect.
Result<std::string> call_release_redirect_policy(const std::string& current,
                                                 const std::string& location,
                                                 const std::vector<std::string>& requested);

// One or more ASCII digits, optionally after a single "+", within 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The read buffer of a download's chunk loop: DOWNLOAD_BUFFER_SIZE zero bytes.
std::string new_copy_buffer();

// What a download learned of the package on the way.
struct DownloadedPackage {
  // SHA-256 and size of the whole partial file, computed while its bytes were
  // written (a resumed download hashes the kept bytes first). Absent when
  // nothing was fetched or the kept bytes could not be read back: the caller
  // then hashes the file itself.
  std::optional<platform::FileDigest> digest;
};

// Brings the partial file at `partial` to exactly the release's archiveSize
// bytes: resumes with a Range request when bytes are there, starts again when
// the server sends the whole package, holds the server to the signed size
// (status, Content-Range, Content-Length, and never a byte beyond
// archiveSize written), and reports progress per chunk. The control's
// cancel token is read before the request and every chunk and polled during
// every network wait; a cancel ends the download at once as a cancellation
// with the pause message. The partial file survives every failure with the
// bytes written so far; it is synced when this call wrote to it. The digest
// is computed on the way. `http` gives the client's timeouts and CA file.
EngineResult<DownloadedPackage> download_package(const StageControl& control,
                                                 const HttpSettings& http,
                                                 const records::Release& release,
                                                 const std::filesystem::path& partial);

}  // namespace vantmoor::engine
