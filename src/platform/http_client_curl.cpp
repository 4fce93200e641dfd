/*
 * Runs one GET per Transfer on libcurl's multi interface, driven entirely by the calling thread.
 * HttpClient::get configures the handles, drives the transfer until a head is complete and starts
 * it again for each redirect the policy accepts; the Transfer then passes to an HttpResponse,
 * whose read drives it further. libcurl's callbacks fill the head and the pending buffer during
 * those drives, so nothing is received between two reads. The callbacks hold the Transfer's
 * address, so it stays in one place on the heap until the answer is destroyed.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace vantmoor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A larger receive buffer roughly halves the per-byte overhead on fast links.
constexpr long kReceiveBufferSize = 512 * 1024;
// Received bytes held before the transfer is paused until the reader catches up.
constexpr std::size_t kMaxPendingBytes = 2 * 1024 * 1024;
// The longest idle sleep between two looks at the cancel token.
constexpr long long kCancelPollMs = 50;
constexpr const char* kCancelledText = "The request was cancelled";

// Other 3xx codes, 304 for example, go back to the caller as plain answers even when a policy is
// set.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Line ends are cut at the back only. That turns the "\r\n" closing a head into an empty string,
// which on_header relies on.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

#ifdef VANTMOOR_TESTING
// Guards connection_route, which a test may set while another thread configures a request.
std::mutex route_mutex;
std::optional<ConnectionRoute> connection_route;

// The route in libcurl's CONNECT_TO form, or empty when none is set.
std::string connect_to_line() {
  std::lock_guard lock(route_mutex);
  if (!connection_route)
    return {};
  // Port 443 of host a sent to port 8443 of b gives "a:443:b:8443".
  const ConnectionRoute& r = *connection_route;
  return r.host + ":" + std::to_string(r.port) + ":" + r.address + ":" +
         std::to_string(r.address_port);
}
#else
std::string connect_to_line() {
  return {};
}
#endif

// The global set-up runs once per process, whichever thread comes first; its code is kept, so
// after a failure each later client fails with the same text.
Result<void> initialise_library() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK)
    return Failure{curl_easy_strerror(code)};
  return success();
}

}  // namespace

// One request in flight: the curl handles, the head of the current answer and
// the received bytes that the reader has not taken yet.
struct HttpResponse::Transfer {
  // The answer may outlive its client: the settings are copied.
  HttpClientSettings settings;
  // Owned here and null until get fills them, so the destructor also copes with a request given up
  // half-way.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  curl_slist* connect_to = nullptr;
  // libcurl writes here for as long as the easy handle lives.
  char error_text[CURL_ERROR_SIZE] = {};

  std::string url;
  int status = 0;
  bool head_complete = false;
  std::vector<HttpHeader> headers;

  // Received body bytes; those before pending_offset have already been read.
  std::string pending;
  std::size_t pending_offset = 0;
  bool paused = false;
  // Set once libcurl reports the end of the transfer, good or bad; result tells which.
  bool done = false;
  // The transfer was ended because the cancel token was set.
  bool cancelled = false;
  CURLcode result = CURLE_OK;

  // The easy handle leaves the multi handle before either is cleaned up, and the lists go last
  // because libcurl uses them without copying.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr)
      curl_multi_remove_handle(multi, easy);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    curl_slist_free_all(request_headers);
    curl_slist_free_all(connect_to);
  }

  std::size_t unread() const { return pending.size() - pending_offset; }

  // Clears what the previous hop left, a redirect's body included. The cancelled flag stays, since
  // a cancellation ends the whole request.
  void reset_answer() {
    status = 0;
    head_complete = false;
    headers.clear();
    pending.clear();
    pending_offset = 0;
    paused = false;
    done = false;
    result = CURLE_OK;
    error_text[0] = '\0';
  }

  // Cancellation comes first, because an aborted transfer also carries an ordinary libcurl error.
  // The detailed text is preferred to the general one for the code.
  Failure failure() const {
    if (cancelled)
      return Failure::cancelled(kCancelledText);
    if (error_text[0] != '\0')
      return Failure{error_text};
    return Failure{curl_easy_strerror(result)};
  }

  // Called by the library during every transfer step, also while nothing
  // arrives: a set token aborts the transfer from inside the library.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->settings.cancel.requested()) {
      transfer->cancelled = true;
      // Any value but 0 makes libcurl abort; the flag set above lets failure() tell this from a
      // network error.
      return 1;
    }
    return 0;
  }

  // libcurl calls this once per complete header line, the empty line that ends a head included.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim answer's headers are dropped.
      transfer->headers.clear();
      long code = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
      transfer->status = static_cast<int>(code);
    } else if (trim_blanks(line).empty()) {
      long code = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
      transfer->status = static_cast<int>(code);
      // An interim 100 leaves the wait for the head running; a 200 or a 302 ends it.
      if (code >= 200)
        transfer->head_complete = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer->headers.push_back({std::string(trim_blanks(line.substr(0, colon))),
                                   std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->head_complete = true;
    // The limit is tested before appending, so pending may pass 2 MiB by one delivery: with
    // 2097151 bytes unread the next piece is still taken. Once paused, libcurl keeps the refused
    // piece and delivers it again after resuming, so no byte is lost.
    if (transfer->unread() >= kMaxPendingBytes) {
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Reuses the buffer once all of it has been read; otherwise read bytes would pile up over a
    // long download.
    if (transfer->pending_offset == transfer->pending.size()) {
      transfer->pending.clear();
      transfer->pending_offset = 0;
    }
    transfer->pending.append(data, size * count);
    return size * count;
  }

  // Called once per request, before the first start. The easy handle keeps these options from hop
  // to hop, so start only changes the address.
  Result<void> configure(const std::vector<HttpHeader>& extra_headers) {
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back as answers, so that get can put each one to the policy.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Without this libcurl never calls on_progress.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (!settings.user_agent.empty())
      curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str());
    if (!settings.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
      // Clears the default certificate folder, so that ca_file stands alone.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (std::string route = connect_to_line(); !route.empty()) {
      connect_to = curl_slist_append(nullptr, route.c_str());
      if (connect_to == nullptr)
        return Failure{"Out of memory"};
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    }
    for (const HttpHeader& header : extra_headers) {
      std::string line = header.name + ": " + header.value;
      // A failed append returns null and leaves the old list intact, so request_headers is only
      // overwritten on success and the destructor can still free it.
      curl_slist* grown = curl_slist_append(request_headers, line.c_str());
      if (grown == nullptr)
        return Failure{"Out of memory"};
      request_headers = grown;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request_headers);
    return success();
  }

  // The easy handle must not be attached to the multi handle at this point: for a further hop,
  // stop comes first.
  Result<void> start(const std::string& address) {
    reset_answer();
    url = address;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    CURLMcode code = curl_multi_add_handle(multi, easy);
    if (code != CURLM_OK)
      return Failure{curl_multi_strerror(code)};
    return success();
  }

  // Detaches the transfer wherever it stands; an unread redirect body is abandoned.
  void stop() { curl_multi_remove_handle(multi, easy); }

  // Runs the transfer until `ready` holds, the transfer ends, the deadline
  // passes or the cancel token is set.
  template <typename Ready>
  Result<void> drive_until(Ready ready, Clock::time_point deadline) {
    // Success only means that the wait is over. A transfer that failed also ends it, with done
    // set, so callers must look at result themselves.
    for (;;) {
      if (ready() || done)
        return success();
      if (cancelled || settings.cancel.requested()) {
        cancelled = true;
        return Failure::cancelled(kCancelledText);
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK)
        return Failure{curl_multi_strerror(code)};
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          done = true;
          result = message->data.result;
        }
      }
      // Tested before the deadline, so that what arrived in the last step still counts.
      if (ready() || done)
        return success();
      auto now = Clock::now();
      if (now >= deadline)
        return Failure{"Timed out waiting for the server"};
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // With 30000 ms left this sleeps at most 50, and with less than one millisecond left it
      // sleeps 1 rather than spinning on 0. Arriving data ends the sleep early.
      int wait_ms = static_cast<int>(std::clamp<long long>(remaining.count(), 1, kCancelPollMs));
      code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK)
        return Failure{curl_multi_strerror(code)};
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
  return transfer_->status;
}

const std::vector<HttpHeader>& HttpResponse::headers() const {
  return transfer_->headers;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& header : transfer_->headers)
    if (equals_ignoring_case(header.name, name))
      return header.value;
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  // A chunked body has no declared length, whatever else the head says.
  if (header("Transfer-Encoding"))
    return std::nullopt;
  // libcurl reports -1 when the length is unknown.
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

const std::string& HttpResponse::url() const {
  return transfer_->url;
}

// Bytes already held are handed out before any failure is reported, so a connection that breaks
// after 100 bytes yields those 100 first and the error on a later call. Each call that has to wait
// gets a fresh wait_timeout.
Result<std::size_t> HttpResponse::read(char* buffer, std::size_t size) {
  Transfer& t = *transfer_;
  if (t.unread() == 0 && !t.done) {
    if (t.paused) {
      // Cleared before resuming, because on_body may run inside that call and set it again.
      t.paused = false;
      // Resuming may hand over the held-back data at once.
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    RETURN_IF_ERROR(
        t.drive_until([&t] { return t.unread() > 0; }, Clock::now() + t.settings.wait_timeout));
  }
  if (t.unread() > 0) {
    std::size_t n = std::min(size, t.unread());
    std::memcpy(buffer, t.pending.data() + t.pending_offset, n);
    t.pending_offset += n;
    return n;
  }
  // Reached only when the transfer is over and nothing is left unread.
  if (t.result != CURLE_OK)
    return t.failure();
  return std::size_t{0};
}

Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
  RETURN_IF_ERROR(initialise_library());
  return HttpClient(std::move(settings));
}

Result<std::unique_ptr<HttpResponse>> HttpClient::get(
    const std::string& url, const std::vector<HttpHeader>& headers) const {
  // Owned from the start, so each early return below frees the handles and lists.
  auto transfer = std::make_unique<HttpResponse::Transfer>();
  transfer->settings = settings_;
  transfer->multi = curl_multi_init();
  transfer->easy = curl_easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr)
    return Failure{"Cannot initialise the HTTP client"};
  RETURN_IF_ERROR(transfer->configure(headers));

  HttpResponse::Transfer& t = *transfer;
  // One deadline covers all hops: if a redirect takes 10 of 30 seconds, 20 remain for the rest.
  const auto deadline = Clock::now() + settings_.wait_timeout;
  std::vector<std::string> chain{url};
  RETURN_IF_ERROR(t.start(url));
  for (;;) {
    RETURN_IF_ERROR(t.drive_until([&t] { return t.head_complete; }, deadline));
    // A transfer that fails after its head has arrived still gives an answer; read reports the
    // failure.
    if (!t.head_complete && t.done && t.result != CURLE_OK)
      return t.failure();
    if (!settings_.redirect_policy || !is_redirect_status(t.status))
      break;
    // The first Location header counts. A redirect without one is returned as the answer.
    std::optional<std::string> location;
    for (const HttpHeader& header : t.headers)
      if (!location && equals_ignoring_case(header.name, "Location"))
        location = header.value;
    if (!location)
      break;
    // A refusal by the policy ends the request here with its text.
    ASSIGN_OR_RETURN(std::string next, settings_.redirect_policy(t.url, *location, chain));
    t.stop();
    chain.push_back(next);
    RETURN_IF_ERROR(t.start(next));
  }
  return std::make_unique<HttpResponse>(std::move(transfer));
}

#ifdef VANTMOOR_TESTING
// The route is read when a request is configured, so one already under way keeps what it had.
void set_connection_route(std::optional<ConnectionRoute> route) {
  std::lock_guard lock(route_mutex);
  connection_route = std::move(route);
}
#endif

}  // namespace vantmoor::platform
