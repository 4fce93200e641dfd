/*
 * Runs an HTTP or HTTPS server on a thread of its own and answers from a table of routes that
 * tests fill while it runs. A request is logged first, then looked up by its exact path, and the
 * route found fills in the response; bodies are mostly handed over as providers that the library
 * calls after the route has returned. Whatever a provider needs is therefore owned by its
 * captures. One mutex guards the routes, the log and the stall flag, and it is not held while a
 * route runs. The destructor releases stalled answers before it stops the server.
 */
#include "support/loopback_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "build_config.h"

namespace vantmoor::test_support {
namespace {

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The casts matter because tolower is undefined for negative char values.
bool equals_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A CA and a certificate for the loopback addresses and the build's
// distribution host in a folder of their own. The process
// that made them removes the folder when it ends normally; a forked child
// leaves it to its parent.
struct Certificates {
  std::filesystem::path folder;
  std::filesystem::path ca;
  std::filesystem::path certificate;
  std::filesystem::path key;
  pid_t owner;

  ~Certificates() {
    if (owner == ::getpid()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
};

// Made once per process with the openssl tool: a CA and a certificate for
// 127.0.0.1, 127.0.0.2 and the distribution host, so that a test build whose
// connections to that host are routed to this server sees the host's name.
const Certificates& test_certificates() {
  // A static local is initialised once even when several threads arrive together. If the
  // initialiser throws, the next call tries again.
  static const Certificates certificates = [] {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a modifiable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantmoor-test-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a folder for the test CA");
    const std::filesystem::path folder = pattern;
    // The steps are joined with &&, so the first failure gives a nonzero status. The CA comes
    // first because its key signs the server's certificate, and -nodes leaves the keys unencrypted
    // so that the server can load them without a passphrase.
    const std::string script =
        "cd '" + folder.string() + "' && printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:" +
        std::string(build::kDistributionHost) +
        "\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > server.ext"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantmoor Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile server.ext";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      throw std::runtime_error("openssl could not make the test certificates");
    }
    // Returned as a prvalue, so no copy's destructor removes the folder early.
    return Certificates{folder, folder / "ca.pem", folder / "server.pem", folder / "server.key",
                        ::getpid()};
  }();
  return certificates;
}

// The most a scripted body hands the library at once: a large body flows in
// steady pieces, never as one copy of itself.
constexpr std::size_t kLargestPiece = 1 << 20;

// The bytes one scripted answer sends, handed out in pieces.
class BodySource {
 public:
  explicit BodySource(const ScriptedResponse& scripted) : generated_(scripted.generated_body) {
    if (!generated_)
      text_ = scripted.body;
  }

  std::uint64_t size() const { return generated_ ? generated_->size : text_.size(); }

  // Up to `limit` bytes from `offset` (below size()) on; valid until the next call.
  std::string_view piece(std::uint64_t offset, std::size_t limit) {
    // An offset beyond size() would wrap the subtraction. With a limit of 1048576, a body of
    // 2500000 bytes goes out as 1048576, 1048576 and 402848.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size() - offset));
    if (!generated_)
      return std::string_view(text_).substr(static_cast<std::size_t>(offset), n);
    buffer_.resize(n);
    generated_->copy(offset, buffer_);
    return std::string_view(buffer_.data(), n);
  }

 private:
  std::optional<GeneratedBody> generated_;
  std::string text_;
  std::vector<char> buffer_;
};

}  // namespace

void GeneratedBody::copy(std::uint64_t offset, std::span<char> out) const {
  assert(offset + out.size() <= size);
  // `done` counts the bytes taken from the prefix; the fill byte supplies the rest. With prefix
  // "abc" and fill 'x', 4 bytes from offset 2 are "cxxx"; from offset 3 on, the prefix plays no
  // part.
  std::size_t done = 0;
  if (offset < prefix.size()) {
    done = std::min(out.size(), prefix.size() - static_cast<std::size_t>(offset));
    std::copy_n(prefix.data() + offset, done, out.data());
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), fill);
}

// Returns the first match when a header is repeated. A header sent with an empty value gives an
// empty string, an absent one nullopt.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name))
      return value;
  return std::nullopt;
}

struct LoopbackServer::Impl {
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  std::unique_ptr<httplib::Server> server;
  std::thread listener;

  mutable std::mutex mutex;
  std::condition_variable stall_released;
  bool stalls_released = false;
  std::map<std::string, Route> routes;
  std::vector<LoggedRequest> log;

  void wait_for_release() {
    std::unique_lock lock(mutex);
    // The predicate makes a wait that starts after the release return at once. The flag is not set
    // back, so one release covers later stalls too.
    stall_released.wait(lock, [this] { return stalls_released; });
  }

  void answer(const ScriptedResponse& scripted, const httplib::Request& request,
              httplib::Response& response) {
    if (scripted.stall_before_head)
      wait_for_release();
    // The scripted head is sent as written: the library must not apply the
    // request's Range to it. The request object is not const where it lives.
    const_cast<httplib::Request&>(request).ranges.clear();
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers)
      response.set_header(name, value);
    // Shared with the provider below, because the library asks for the bytes after answer() has
    // returned and the caller's `scripted` is gone.
    auto body = std::make_shared<BodySource>(scripted);
    const bool stall = scripted.stall_after_body;
    switch (scripted.framing) {
      case ScriptedResponse::Framing::kContentLength: {
        // A declared length above the body's size scripts a truncated answer: with 100 bytes of
        // body and 150 declared, the provider sends 100, waits if a stall is asked for, then fails
        // with 50 bytes missing.
        std::uint64_t length = scripted.declared_length.value_or(body->size());
        if (length == 0 && !stall) {
          response.body.clear();
          break;
        }
        const std::size_t piece = scripted.piece_size > 0 ? scripted.piece_size : kLargestPiece;
        response.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [this, body, stall, piece, delay = scripted.piece_delay](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset < body->size()) {
                if (delay.count() > 0)
                  std::this_thread::sleep_for(delay);
                const std::string_view bytes = body->piece(offset, piece);
                return sink.write(bytes.data(), bytes.size());
              }
              if (stall)
                wait_for_release();
              return false;  // closes the connection short of the declared length
            });
        break;
      }
      case ScriptedResponse::Framing::kCloseDelimited:
      case ScriptedResponse::Framing::kChunked: {
        const bool chunked = scripted.framing == ScriptedResponse::Framing::kChunked;
        // No length is known here, so the provider itself has to end the body once the offset
        // reaches its size, in the way the framing calls for.
        auto provider = [this, body, stall, chunked](std::size_t offset, httplib::DataSink& sink) {
          if (offset < body->size()) {
            const std::string_view bytes = body->piece(offset, kLargestPiece);
            return sink.write(bytes.data(), bytes.size());
          }
          if (stall)
            wait_for_release();
          if (!chunked)
            return false;  // closing the connection is what ends this body
          // Sends the closing chunk, which tells the client that the body is complete.
          sink.done();
          return true;
        };
        if (chunked) {
          response.set_chunked_content_provider("application/octet-stream", provider);
        } else {
          response.set_header("Connection", "close");
          response.set_content_provider("application/octet-stream", provider);
        }
        break;
      }
    }
  }
};

LoopbackServer::LoopbackServer(Scheme scheme, std::string host)
    : impl_(std::make_unique<Impl>()), scheme_(scheme), host_(std::move(host)) {
  if (scheme == Scheme::kHttps) {
    const Certificates& certificates = test_certificates();
    impl_->server = std::make_unique<httplib::SSLServer>(certificates.certificate.c_str(),
                                                         certificates.key.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid())
    throw std::runtime_error("the loopback server could not be set up");
  // A client on a busy machine may leave a large body unread for a while: the
  // server keeps writing as long as a test could plausibly need, instead of
  // the library's few seconds, and ends a write at once when the client goes.
  impl_->server->set_write_timeout(std::chrono::minutes(2));
  Impl* impl = impl_.get();
  // Runs ahead of routing, so requests that end in 404 are logged as well, and a stalled request
  // is in the log before its answer begins. Unhandled lets the routing go on.
  impl_->server->set_pre_routing_handler(
      [impl](const httplib::Request& request, httplib::Response&) {
        LoggedRequest logged{request.method, request.path, {}};
        for (const auto& [name, value] : request.headers)
          logged.headers.emplace_back(name, value);
        std::lock_guard lock(impl->mutex);
        impl->log.push_back(std::move(logged));
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // A single pattern takes every GET path, so tests change only the table under the mutex and not
  // the library's handlers while the server runs.
  impl_->server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    Impl::Route route;
    {
      // The route is copied under the lock and called without it: scripted routes lock the same
      // mutex again, which would deadlock, and a stalled one would block other requests.
      std::lock_guard lock(impl->mutex);
      auto found = impl->routes.find(request.path);
      if (found != impl->routes.end())
        route = found->second;
    }
    if (!route) {
      response.status = 404;
      return;
    }
    route(request, response);
  });
  // Binding happens before the thread starts, so the port is known here and a failure reaches the
  // caller as an exception.
  port_ = impl_->server->bind_to_any_port(host_);
  if (port_ <= 0)
    throw std::runtime_error("the loopback server could not bind");
  impl_->listener = std::thread([impl] { impl->server->listen_after_bind(); });
  // Waiting here means that the constructor returns only once the server is running, and that a
  // quick destructor has a running server to stop.
  while (!impl_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // Has to come first: a worker still waiting in wait_for_release() would keep the listener from
  // ending, and the join below would hang.
  release_stalls();
  impl_->server->stop();
  if (impl_->listener.joinable())
    impl_->listener.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::kHttps ? "https" : "http") + "://" + host_ + ":" +
         std::to_string(port_) + path;
}

std::filesystem::path LoopbackServer::ca_file() {
  return test_certificates().ca;
}

void LoopbackServer::serve_bytes(const std::string& path, std::string content) {
  // Shared by each copy of the route, so requests do not duplicate the content, and replacing the
  // route leaves a transfer in progress with its bytes.
  auto bytes = std::make_shared<const std::string>(std::move(content));
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = [bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        bytes->size(), "application/octet-stream",
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
        });
  };
}

void LoopbackServer::serve_file(const std::string& path, const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = [file](const httplib::Request&, httplib::Response& response) {
    // Opened for each request, so a file replaced at this path is picked up by the next request,
    // while a running transfer keeps the file it opened.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      response.status = 404;
      return;
    }
    auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    // The last callback runs when the library is done with the response, whether or not the
    // transfer succeeded, and closes the descriptor.
    response.set_content_provider(
        size, "application/octet-stream",
        [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // pread takes its own offset, so the position that lseek left at the end does not
          // matter. Reading at most one buffer at a time keeps large packages out of memory; a
          // file that has become shorter gives 0 and ends the transfer.
          ssize_t n = ::pread(fd, buffer->data(), std::min(length, buffer->size()),
                              static_cast<off_t>(offset));
          return n > 0 && sink.write(buffer->data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  };
}

void LoopbackServer::script(const std::string& path, std::vector<ScriptedResponse> responses) {
  assert(!responses.empty());
  auto queue = std::make_shared<std::vector<ScriptedResponse>>(std::move(responses));
  // The counter is shared because the route is copied for each request; a counter held by value
  // would start at 0 in each copy.
  auto next = std::make_shared<std::size_t>(0);
  Impl* impl = impl_.get();
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = [impl, queue, next](const httplib::Request& request,
                                            httplib::Response& response) {
    ScriptedResponse scripted;
    {
      std::lock_guard inner(impl->mutex);
      // The last response repeats once the list is used up: with two responses, requests get
      // numbers 0, 1, 1, 1. The empty list is excluded above because size() - 1 would wrap.
      scripted = (*queue)[std::min(*next, queue->size() - 1)];
      ++*next;
    }
    impl->answer(scripted, request, response);
  };
}

void LoopbackServer::script(const std::string& path, ScriptedResponse response) {
  script(path, std::vector<ScriptedResponse>{std::move(response)});
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Location", location}};
  script(path, std::move(response));
}

void LoopbackServer::release_stalls() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that a waiter cannot check the flag, miss the notification and then
    // sleep.
    impl_->stalls_released = true;
  }
  impl_->stall_released.notify_all();
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
  // The caller gets a copy, so requests that arrive later do not change it.
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace vantmoor::test_support
