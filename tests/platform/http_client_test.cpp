/*
 * Runs HttpClient against a server on the loopback address that serves bytes, redirects or answers
 * from a script, and logs the requests it gets. A test sets up the server, sends a request through
 * get(), checks the head, and then pulls the body with read() until it returns 0 or fails.
 * Failures can therefore show at two points: in get() while connecting, redirecting or waiting for
 * the head, and in read() once the head is in. The settings decide the timeouts, the trusted
 * certificates, the redirect policy and the cancel token. The connection route is shared state
 * outside the client, so its test clears it again.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "support/loopback_server.h"

namespace vantmoor::platform {
namespace {

using test_support::LoopbackServer;
using test_support::ScriptedResponse;

// Waits far above what a loopback answer needs, even on a busy machine: a
// request that should succeed never meets them.
HttpClientSettings test_settings() {
  HttpClientSettings settings;
  settings.connect_timeout = std::chrono::minutes(2);
  settings.wait_timeout = std::chrono::minutes(2);
  settings.user_agent = "VantmoorGames/0.2.7";
  // Lets HTTPS requests accept the test server's certificate, which the system's authorities do
  // not vouch for.
  settings.ca_file = LoopbackServer::ca_file();
  return settings;
}

// For the stall cases only: short, so the tests stay quick, and still long
// enough for a head that does come on a busy machine.
HttpClientSettings short_settings() {
  HttpClientSettings settings = test_settings();
  settings.wait_timeout = std::chrono::seconds(2);
  return settings;
}

// Multiplying by 131 alone would repeat after 256 bytes; adding i / 7 breaks that. Byte 0 is 0 and
// byte 256 is (33536 + 36) & 0xff = 36, so a block that is lost or out of place shows up in the
// comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// Reads the whole body in 128 KiB chunks, or the first failure.
Result<std::string> read_body(HttpResponse& response) {
  std::string body;
  std::vector<char> buffer(131072);
  for (;;) {
    // A failure returns from here and drops the bytes collected so far, so a caller never mistakes
    // a cut-off body for a whole one.
    ASSIGN_OR_RETURN(std::size_t n, response.read(buffer.data(), buffer.size()));
    if (n == 0)
      return body;
    body.append(buffer.data(), n);
  }
}

Result<std::unique_ptr<HttpResponse>> get(const HttpClientSettings& settings,
                                          const std::string& url,
                                          std::vector<HttpHeader> headers = {}) {
  // The client is a local and gone when this returns, while the tests go on reading the body; a
  // response must therefore work without its client.
  ASSIGN_OR_RETURN(HttpClient client, HttpClient::create(settings));
  return client.get(url, headers);
}

TEST(HttpClient, StreamsALargeBodyAndSendsItsHeaders) {
  LoopbackServer server;
  // 5 MiB is 40 full buffers of 128 KiB, and the 17 extra bytes make the body end partway into a
  // buffer.
  const std::string content = pattern_bytes(5 * 1024 * 1024 + 17);
  server.serve_bytes("/pkg.zip", content);

  auto response = get(test_settings(), server.url("/pkg.zip"), {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ((*response)->status(), 200);
  EXPECT_EQ((*response)->content_length(), content.size());
  auto body = read_body(**response);
  ASSERT_TRUE(body.ok()) << body.error();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(*body == content);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), "VantmoorGames/0.2.7");
  EXPECT_EQ(log[0].header("Accept-Encoding"), "identity");
}

TEST(HttpClient, SendsRangeAndReportsThePartialAnswer) {
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  const std::string content = pattern_bytes(5000);
  server.serve_bytes("/pkg.zip", content);

  auto response = get(test_settings(), server.url("/pkg.zip"), {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ((*response)->status(), 206);
  EXPECT_EQ((*response)->header("content-range"), "bytes 1000-4999/5000");
  // The length is that of the part sent, 5000 - 1000 = 4000, not of the whole file.
  EXPECT_EQ((*response)->content_length(), 4000u);
  auto body = read_body(**response);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_TRUE(*body == content.substr(1000));
}

TEST(HttpClient, TrustsOnlyTheConfiguredAuthorities) {
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  server.serve_bytes("/a", "x");
  HttpClientSettings settings = test_settings();
  settings.ca_file.clear();  // the system bundle does not know the test CA
  EXPECT_FALSE(get(settings, server.url("/a")).ok());
  // The same server answers once its authority is configured, so the failure above came from the
  // certificate check and not from the server.
  EXPECT_TRUE(get(test_settings(), server.url("/a")).ok());
}

TEST(HttpClient, AsksThePolicyAtEveryHopWithTheChainSoFar) {
  LoopbackServer server;
  server.redirect("/one", server.url("/two"), 301);
  server.redirect("/two", server.url("/three"), 307);
  server.serve_bytes("/three", "done");
  std::vector<std::vector<std::string>> chains;
  HttpClientSettings settings = test_settings();
  settings.redirect_policy = [&](const std::string& current, const std::string& location,
                                 const std::vector<std::string>& chain) -> Result<std::string> {
    // The chain already holds the address that has just redirected, as its last item.
    EXPECT_EQ(current, chain.back());
    chains.push_back(chain);
    return location;
  };

  auto response = get(settings, server.url("/one"), {{"Range", "bytes=1-"}});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ((*response)->status(), 206);
  EXPECT_EQ((*response)->url(), server.url("/three"));
  // The range starts at byte 1 of "done", which leaves "one" and shows that the header also
  // reached the last hop.
  EXPECT_EQ(read_body(**response).value(), "one");
  // Three addresses but two redirects: the policy is asked before a hop is followed, not for the
  // final answer.
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0], std::vector<std::string>{server.url("/one")});
  EXPECT_EQ(chains[1], (std::vector<std::string>{server.url("/one"), server.url("/two")}));
  // Request headers travel with every hop.
  for (const auto& request : server.requests())
    EXPECT_EQ(request.header("Range"), "bytes=1-") << request.path;
}

TEST(HttpClient, ARefusedRedirectEndsTheRequestWithTheReason) {
  LoopbackServer server;
  server.redirect("/one", server.url("/two"));
  server.serve_bytes("/two", "never");
  HttpClientSettings settings = test_settings();
  settings.redirect_policy = [](const std::string&, const std::string&,
                                const std::vector<std::string>&) -> Result<std::string> {
    return Failure{"Unsafe release redirect"};
  };
  auto response = get(settings, server.url("/one"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Unsafe release redirect");
  // Only /one was requested; the refusal came before anything was sent to /two.
  EXPECT_EQ(server.requests().size(), 1u);
}

// With no policy set, the client does not follow by itself: the 302 is a successful answer, and
// the caller reads its Location.
TEST(HttpClient, WithoutAPolicyTheRedirectItselfIsAnswered) {
  LoopbackServer server;
  server.redirect("/one", server.url("/two"), 302);
  auto response = get(test_settings(), server.url("/one"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ((*response)->status(), 302);
  EXPECT_EQ((*response)->header("Location"), server.url("/two"));
}

TEST(HttpClient, EndsOfTheBody) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    bool read_ok;
    const char* body;
    bool stalls = false;  // only then the short wait timeout
  };
  ScriptedResponse early_close;
  early_close.body = "abc";
  // Ten bytes are promised and three sent, so the close counts as a failure and not as the end.
  early_close.declared_length = 10;
  ScriptedResponse stalled;
  stalled.body = "abc";
  stalled.stall_after_body = true;
  // Chunked framing marks its end with a last chunk; with that one held back, the client goes on
  // waiting until the timeout.
  stalled.framing = ScriptedResponse::Framing::kChunked;
  ScriptedResponse close_delimited;
  close_delimited.body = "abcdef";
  close_delimited.framing = ScriptedResponse::Framing::kCloseDelimited;
  ScriptedResponse chunked = close_delimited;
  chunked.framing = ScriptedResponse::Framing::kChunked;
  const Case cases[] = {
      {"early close", early_close, false, ""},
      {"stall past the wait timeout", stalled, false, "", true},
      {"clean end without a length", close_delimited, true, "abcdef"},
      {"chunked", chunked, true, "abcdef"},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.script("/body", c.response);
    auto response = get(c.stalls ? short_settings() : test_settings(), server.url("/body"));
    // Even the failing cases get a response, because the head arrives whole; the fault shows only
    // while the body is read.
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error();
    auto body = read_body(**response);
    EXPECT_EQ(body.ok(), c.read_ok) << c.name;
    if (body.ok()) {
      EXPECT_EQ(*body, c.body) << c.name;
      // Neither of the two framings that succeed states a length, so it must be absent rather than
      // 0.
      EXPECT_EQ((*response)->content_length(), std::nullopt) << c.name;
    }
  }
}

TEST(HttpClient, AHeadThatNeverComesTimesOut) {
  LoopbackServer server;
  ScriptedResponse slow;
  slow.stall_before_head = true;
  server.script("/slow", slow);
  // Here get() itself fails, after the two-second wait: without a head there is no response to
  // hand out.
  auto response = get(short_settings(), server.url("/slow"));
  EXPECT_FALSE(response.ok());
}

TEST(HttpClient, ACancelEndsEveryWaitAsACancellation) {
  LoopbackServer server;
  ScriptedResponse no_head;
  no_head.stall_before_head = true;
  server.script("/no-head", no_head);
  ScriptedResponse stalled_body;
  stalled_body.body = "first bytes";
  stalled_body.declared_length = 1000;
  stalled_body.stall_after_body = true;
  server.script("/stalled-body", stalled_body);

  // Waits of ten minutes; the token trips once the request has reached the server.
  HttpClientSettings settings = test_settings();
  settings.wait_timeout = std::chrono::minutes(10);
  // The token trips once the request is in the server's log, so the cancel falls into the wait for
  // the head and not before the send.
  settings.cancel = CancelToken([&] { return !server.requests().empty(); });

  auto head = get(settings, server.url("/no-head"));
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(head.is_cancelled());

  bool cancel_reads = false;
  // The server's log is no longer empty, so the first token would cancel this request at once; a
  // flag lets the test choose the moment.
  settings.cancel = CancelToken([&] { return cancel_reads; });
  auto response = get(settings, server.url("/stalled-body"));
  ASSERT_TRUE(response.ok()) << response.error();
  std::vector<char> buffer(4096);
  auto first = (*response)->read(buffer.data(), buffer.size());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(std::string(buffer.data(), *first), "first bytes");
  // The 11 bytes sent are already read and 989 of the promised 1000 are missing, so the next read
  // would have to wait. It must end as a cancellation, not as a timeout.
  cancel_reads = true;
  auto next = (*response)->read(buffer.data(), buffer.size());
  ASSERT_FALSE(next.ok());
  EXPECT_TRUE(next.is_cancelled());
}

#ifdef VANTMOOR_TESTING
// The demo's way to stand in for the distribution host: the connection goes
// to the local server, the request still names the host and the certificate
// is checked against it.
TEST(HttpClient, ARouteSendsTheHostsConnectionsElsewhereAndKeepsTheName) {
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  server.serve_bytes("/feed.json", "routed");
  const std::string host = build::kDistributionHost;
  set_connection_route(ConnectionRoute{
      .host = host, .port = 443, .address = "127.0.0.1", .address_port = server.port()});
  auto routed = get(test_settings(), "https://" + host + "/feed.json");
  // The name in the address must match the certificate: 127.0.0.2 is in it,
  // this name is not, so the route alone does not make a request trusted.
  auto other_name =
      get(test_settings(), "https://localhost:" + std::to_string(server.port()) + "/feed.json");
  // Cleared before the first assertion, because a fatal one would leave the function and keep the
  // route for later tests.
  set_connection_route(std::nullopt);
  ASSERT_TRUE(routed.ok()) << routed.error();
  EXPECT_EQ(*read_body(**routed), "routed");
  EXPECT_EQ(server.requests().back().header("Host"), host);
  EXPECT_FALSE(other_name.ok());
  // Without the route the host is looked up as usual: the request does not
  // reach the local server.
  const std::size_t served = server.requests().size();
  HttpClientSettings settings = short_settings();
  // Keeps the attempt short where the host cannot be reached. Its outcome is ignored, since it
  // depends on the network; only the local server's request count matters.
  settings.connect_timeout = std::chrono::milliseconds(300);
  (void)get(settings, "https://" + host + "/feed.json");
  EXPECT_EQ(server.requests().size(), served);
}
#endif

TEST(HttpClient, NoListenerIsNoAnswer) {
  int port;
  {
    // The inner block ends the server and frees its port, so the request goes to a port that was
    // valid a moment ago. A refused connection fails at once, without waiting out the two minutes.
    LoopbackServer server;
    port = server.port();
  }
  auto response = get(test_settings(), "http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_FALSE(response.ok());
}

}  // namespace
}  // namespace vantmoor::platform
