// A real HTTP or HTTPS server on a loopback address for tests and benchmarks: serves
// bytes and files with Range, answers scripted heads and bodies, stalls,
// closes early, redirects, and logs every request it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantmoor::test_support {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case ignored), or none.
  std::optional<std::string> header(const std::string& name) const;
};

// A body made piece by piece as it is sent, so that a large one is never held
// in memory: `prefix`, then `fill` bytes up to `size` bytes in all.
struct GeneratedBody {
  std::string prefix;
  std::uint64_t size = 0;
  char fill = '\0';

  // Copies `out.size()` bytes from `offset` on into `out` (within the size).
  void copy(std::uint64_t offset, std::span<char> out) const;
};

// One scripted answer.
struct ScriptedResponse {
  enum class Framing {
    kContentLength,   // Content-Length: declared_length or the body's size
    kCloseDelimited,  // no length: the body ends when the connection closes
    kChunked,
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent in place of `body` when set.
  std::optional<GeneratedBody> generated_body;
  Framing framing = Framing::kContentLength;
  // With kContentLength, a length above the body's size makes the server
  // close the connection after the body (an early close).
  std::optional<std::uint64_t> declared_length;
  // Waits (until the server stops or release_stalls) before sending the head.
  bool stall_before_head = false;
  // Waits after the body instead of ending it.
  bool stall_after_body = false;
  // With kContentLength: sends the body in pieces of this many bytes (0: at
  // once), pausing `piece_delay` before each, to keep a transfer running.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_delay{0};
};

class LoopbackServer {
 public:
  enum class Scheme { kHttp, kHttps };

  // Starts listening on `host` (127.0.0.1 or another address of 127/8) on a
  // free port. HTTPS uses a certificate for 127.0.0.1, 127.0.0.2 and the
  // build's distribution host issued by a test CA made with the openssl tool
  // (see ca_file()).
  explicit LoopbackServer(Scheme scheme = Scheme::kHttp, std::string host = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://<host>:<port>" + path (or https).
  std::string url(const std::string& path) const;
  // The test CA certificate that the HTTPS certificate chains to.
  static std::filesystem::path ca_file();

  // GET `path` answers these bytes, honouring a Range header with a 206.
  void serve_bytes(const std::string& path, std::string content);
  // The same for a file on disk, read as it is served.
  void serve_file(const std::string& path, const std::filesystem::path& file);
  // GET `path` answers the scripted responses in turn; the last one repeats.
  void script(const std::string& path, std::vector<ScriptedResponse> responses);
  void script(const std::string& path, ScriptedResponse response);
  // GET `path` answers `status` with a Location header.
  void redirect(const std::string& path, const std::string& location, int status = 302);

  // Ends every stall now.
  void release_stalls();
  std::vector<LoggedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  Scheme scheme_;
  std::string host_;
};

}  // namespace vantmoor::test_support
