// A blocking HTTP(S) client for the launcher's own downloads: one GET at a
// time, redirects decided hop by hop by the caller's policy, and a body read
// in chunks with a deadline on every single wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel_token.h"
#include "common/result.h"

namespace vantmoor::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Decides one redirect. `current` is the address that answered with a
// redirect, `location` that answer's Location header as sent, `chain` every
// address requested so far by this request, the first one first. Yields the
// absolute address to request next, or a refusal whose text ends the request.
using RedirectPolicy =
    std::function<Result<std::string>(const std::string& current, const std::string& location,
                                      const std::vector<std::string>& chain)>;

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  // Bounds each wait on its own: the whole wait for the response head (every
  // redirect included), and each read of the body.
  std::chrono::milliseconds wait_timeout{30000};
  // Sent as User-Agent when not empty.
  std::string user_agent;
  // Trusted certificate authorities in place of the system bundle. Only the
  // engine's injected services set it (tests with their own CA).
  std::filesystem::path ca_file;
  // Without a policy no redirect is followed: the redirect itself is answered.
  RedirectPolicy redirect_policy;
  // Polled throughout every wait (connecting, the head, each body read), so
  // a request ends within a moment of it being set, whatever the timeouts.
  // That end is a failure of the cancelled kind.
  CancelToken cancel;
};

// An answer whose head has arrived. Its body is read in chunks.
class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const;
  // The final answer's headers, in the order received.
  const std::vector<HttpHeader>& headers() const;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The declared body length, when the answer declares one.
  std::optional<std::uint64_t> content_length() const;
  // The address that gave this answer, after redirects.
  const std::string& url() const;

  // Reads up to `size` bytes of the body; 0 means the body ended cleanly. A
  // reset, a body shorter than declared or a wait longer than the wait
  // timeout fails with the client library's text; the cancel token ends the
  // wait with a cancellation.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  // Fails with the client library's text when it cannot be set up.
  static Result<HttpClient> create(HttpClientSettings settings);

  // Sends a GET with the given extra headers (for example Range) and waits for
  // the head of the final answer. No answer (connection, TLS, a refused or
  // unfollowable redirect, the wait timeout) fails with a reason text; the
  // cancel token ends the wait with a cancellation.
  Result<std::unique_ptr<HttpResponse>> get(const std::string& url,
                                            const std::vector<HttpHeader>& headers) const;

  const HttpClientSettings& settings() const { return settings_; }

 private:
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}
  HttpClientSettings settings_;
};

#ifdef VANTMOOR_TESTING

// Test builds only: where connections to one host and port are made instead.
// The request keeps its address: the Host header, the certificate's name check
// and every rule about the address see the host as written.
struct ConnectionRoute {
  std::string host;
  int port = 443;
  std::string address;  // an IPv4 address or a host name
  int address_port = 0;
};

// Routes every later request of every client in this process; no route ends it.
void set_connection_route(std::optional<ConnectionRoute> route);

#endif

}  // namespace vantmoor::platform
