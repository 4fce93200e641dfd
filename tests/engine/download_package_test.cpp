/*
 * Runs download_package against a scripted loopback server and checks the partial file, the
 * progress, the requests sent and the error text. A test scripts the server, may plant a partial
 * file or set a cancel condition or timeout, and then calls the fixture's download(). The
 * fixture's members carry state from one call to the next, so a second call sees the file and
 * progress left by the first. The last tests call the redirect policy and the small parsing and
 * buffer helpers directly.
 */
#include "engine/download_package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/stage_control.h"
#include "platform/sha256.h"
#include "platform/worker_pool.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::ScriptedResponse;

// A refused redirect reaches the caller as this text; the policy's own reason is checked
// separately in the ReleaseRedirectPolicy tests.
constexpr const char* kCouldNotConnect = "Package download could not connect; retry to resume";

// The i / 251 term keeps the pattern from repeating every 256 bytes, so data written at an offset
// wrong by 256 would not compare equal.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

// Framing and declared length keep their defaults here. Tests that need a body without a length,
// or one shorter than announced, change those fields on the result.
ScriptedResponse answer(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

class DownloadPackageTest : public ::testing::Test {
 protected:
  // The default lets most tests run over HTTPS, while DownloadRedirectTest passes plain HTTP for
  // its chains.
  explicit DownloadPackageTest(LoopbackServer::Scheme scheme = LoopbackServer::Scheme::kHttps)
      : server(scheme) {}

  void SetUp() override {
    release.id = "demo";
    release.title = "Example Quest";
    // The signed size is 5000 bytes and is the measure for every length check in the stage. A test
    // that serves other content as the valid package must change it too.
    release.archiveSize = content.size();
    release.archiveUrl = server.url("/pkg.zip");
    fs::create_directories(root.path() / "downloads");
  }

  fs::path partial() const { return root.path() / "downloads" / "demo.part"; }
  std::string partial_bytes() const { return test_support::read_file(partial()); }

  // The stage's control: cancelled whenever `cancel_when` says so, its
  // progress lines kept in `last_progress`.
  StageControl control() {
    // Reads cancel_when afresh at each poll, so a test can set or clear it between downloads. An
    // empty function counts as not cancelled.
    return StageControl(
        CancelToken([this] { return cancel_when && cancel_when(); }),
        [this](std::string_view phase, std::uint64_t received, std::uint64_t total,
               std::string_view message) {
          // Only the latest report is kept. Some cancel conditions read it to learn how far the
          // transfer has come.
          last_progress = records::DownloadProgress{release.id, std::string(phase), received, total,
                                                    std::string(message)};
        },
        workers);
  }

  // Builds new settings and a new control on each call, so changes to release, wait_timeout or
  // cancel_when take effect at the next one. The partial path stays the same, which is what turns
  // a second call into a resume.
  EngineResult<DownloadedPackage> download() {
    HttpSettings http;
    // The server's certificate comes from the test CA, which the client would not otherwise trust.
    http.ca_file = LoopbackServer::ca_file().string();
    http.connect_timeout = std::chrono::minutes(2);
    http.timeout = wait_timeout;
    return download_package(control(), http, release, partial());
  }

  const records::DownloadProgress& progress() const { return last_progress; }

  LoopbackServer server;
  test_support::TempDir root;
  const std::string content = package_bytes(5000);
  records::Release release;
  // Far above a loopback answer's need, unless a case waits it out on purpose.
  std::chrono::milliseconds wait_timeout{std::chrono::minutes(2)};
  std::function<bool()> cancel_when;
  records::DownloadProgress last_progress;
  platform::WorkerPool workers{1};
};

TEST_F(DownloadPackageTest, AFreshDownloadFillsThePartialFile) {
  server.serve_bytes("/pkg.zip", content);
  auto result = download();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(partial_bytes() == content);
  EXPECT_EQ(progress().received, content.size());
  EXPECT_EQ(progress().total, content.size());
  EXPECT_EQ(progress().phase, "downloading");
  EXPECT_EQ(progress().message, "Downloading approved package");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Range"), std::nullopt);
  EXPECT_EQ(log[0].header("User-Agent"), "VantmoorGames/0.2.7");
  // Sizes and range offsets count the bytes of the package itself, so the server must not send a
  // compressed form of it.
  EXPECT_EQ(log[0].header("Accept-Encoding"), "identity");
}

TEST_F(DownloadPackageTest, AResumeAsksForTheRestAndAppendsIt) {
  server.serve_bytes("/pkg.zip", content);
  test_support::write_file(partial(), content.substr(0, 1000));
  auto result = download();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(partial_bytes() == content);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  // With bytes 0 to 999 on disk, the first missing one is at offset 1000, and the open end asks
  // for everything after it.
  EXPECT_EQ(log[0].header("Range"), "bytes=1000-");
}

TEST_F(DownloadPackageTest, ACancelBeforeTheRequestKeepsTheBytesAndSendsNothing) {
  server.serve_bytes("/pkg.zip", content);
  test_support::write_file(partial(), content.substr(0, 1000));
  // True from the first poll on. The resume line with its 1000 saved bytes is still reported, but
  // the stage must stop before a request goes out.
  cancel_when = [] { return true; };
  auto result = download();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.is_cancelled());
  EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
  EXPECT_EQ(progress().message, "Resuming package download");
  EXPECT_EQ(progress().received, 1000u);
  EXPECT_EQ(partial_bytes(), content.substr(0, 1000));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadPackageTest, AServerThatIgnoresRangeStartsAgainFromZero) {
  // Status 200 means that the body starts at byte zero, even though a range was asked for.
  // Appending it would leave 6000 bytes, the first 1000 of them stale.
  server.script("/pkg.zip", answer(200, content));
  test_support::write_file(partial(), std::string(1000, 'x'));  // stale bytes
  auto result = download();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(partial_bytes() == content);
}

// The digest must cover the whole file although only part of it may arrive. In the resumed case
// 1000 kept bytes are hashed before the 4000 received ones; when the server sends everything
// again, the kept bytes must drop out of the hash.
TEST_F(DownloadPackageTest, ThePackageIsHashedOnTheWayKeptBytesFirst) {
  const std::string digest = platform::sha256_hex(content);
  struct Case {
    const char* name;
    std::optional<std::string> kept;
    bool honour_range;
  };
  const Case cases[] = {
      {"fresh", std::nullopt, true},
      {"resumed", content.substr(0, 1000), true},
      {"stale bytes, whole package sent", std::string(1000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.honour_range)
      server.serve_bytes("/pkg.zip", content);
    else
      server.script("/pkg.zip", answer(200, content));
    std::error_code ignored;
    // A complete file left by the case before would need no download, and the result would then
    // have no digest.
    fs::remove(partial(), ignored);
    if (c.kept)
      test_support::write_file(partial(), *c.kept);
    auto result = download();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->digest.has_value());
    EXPECT_EQ(result->digest->sha256, digest);
    EXPECT_EQ(result->digest->size, content.size());
  }
  // Nothing fetched: the caller hashes the file itself.
  auto complete = download();
  // The loop's last case left all 5000 bytes in the partial file, so this call has nothing to ask
  // for.
  ASSERT_TRUE(complete.ok()) << complete.error();
  EXPECT_FALSE(complete->digest.has_value());
}

TEST_F(DownloadPackageTest, ACompletePartialFileNeedsNoRequestAndAnOversizedOneStartsAgain) {
  server.serve_bytes("/pkg.zip", content);
  test_support::write_file(partial(), content);
  ASSERT_TRUE(download().ok());
  EXPECT_TRUE(server.requests().empty());

  // 5001 bytes cannot be the start of a 5000-byte package, so nothing is kept and the request
  // carries no Range.
  test_support::write_file(partial(), content + "!");
  auto result = download();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(partial_bytes() == content);
  // The first download sent nothing, so the single logged request belongs to the second.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
}

TEST_F(DownloadPackageTest, APartialFileLinkedFromElsewhereIsReplacedNeverWrittenThrough) {
  // A hard link planted as the partial file shares its data with a file
  // outside the data root: shorter than the package (a resume would append to
  // it) or longer (emptying it would truncate it).
  server.serve_bytes("/pkg.zip", content);
  test_support::TempDir outside;
  // The two sizes lie on either side of the signed 5000, to cover both the resume path and the
  // oversized path.
  for (const std::string& planted : {std::string(1000, 'o'), std::string(6000, 'o')}) {
    SCOPED_TRACE(planted.size());
    const fs::path victim = outside / ("victim-" + std::to_string(planted.size()));
    test_support::write_file(victim, planted);
    // Deletes only this name. The victim of the previous round keeps its data under its own name.
    fs::remove(partial());
    fs::create_hard_link(victim, partial());
    const std::size_t before = server.requests().size();

    auto result = download();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(test_support::read_file(victim) == planted);
    EXPECT_TRUE(partial_bytes() == content);
    // A count of one shows that the partial file is now a separate file and no longer another name
    // for the victim.
    EXPECT_EQ(fs::hard_link_count(partial()), 1u);
    ASSERT_EQ(server.requests().size(), before + 1);
    // Even the 1000-byte file, whose size would allow a resume, is not taken as saved progress.
    EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
  }
}

TEST_F(DownloadPackageTest, AnswersThatBreakTheSignedSizeLeaveThePartialFileAlone) {
  const std::string rest = content.substr(1000);
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string message;
  };
  // The valid answer would be "bytes 1000-4999/5000" with 4000 bytes: the last position is
  // inclusive, so it is the signed size minus one. Each range case departs from that in one
  // respect. The 200 answer carries 4000 bytes, as many as are missing, but is refused because a
  // whole package must have all 5000.
  const Case cases[] = {
      {"range from zero", answer(206, content, {{"Content-Range", "bytes 0-4999/5000"}}),
       "Server returned a different download range; download rejected"},
      {"short last position",
       answer(206, rest.substr(1), {{"Content-Range", "bytes 1000-4998/5000"}}),
       "Download range does not match the signed package size"},
      {"unknown total", answer(206, rest, {{"Content-Range", "bytes 1000-4999/*"}}),
       "Download range does not match the signed package size"},
      {"no total", answer(206, rest, {{"Content-Range", "bytes 1000-4999"}}),
       "Invalid download Content-Range"},
      {"no Content-Range", answer(206, rest), "Partial download is missing Content-Range"},
      {"not visible ASCII", answer(206, rest, {{"Content-Range", "bytes 1000-4999/5000\x01"}}),
       "Partial download is missing Content-Range"},
      {"whole package of the wrong length", answer(200, content.substr(0, 4000)),
       "Package Content-Length does not match the signed release"},
      {"partial of the wrong length",
       answer(206, rest.substr(1), {{"Content-Range", "bytes 1000-4999/5000"}}),
       "Package Content-Length does not match the signed release"},
      {"unavailable in the region", answer(451, "blocked"),
       "Example Quest is unavailable for download in your region due to distribution "
       "restrictions. Your existing files and saves are unchanged. (HTTP 451)"},
      {"not found", answer(404, "gone"), "Package server returned HTTP 404"},
      {"range not satisfiable", answer(416, ""), "Package server returned HTTP 416"},
      {"redirect without a Location", answer(302, ""), "Package server returned HTTP 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/pkg.zip", c.response);
    // Written again for each case so that every request is a resume from 1000, whatever the case
    // before it did.
    test_support::write_file(partial(), content.substr(0, 1000));
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
    // An answer has to be judged before the file is emptied or appended to; otherwise a bad reply
    // would cost the user the saved bytes.
    EXPECT_EQ(partial_bytes(), content.substr(0, 1000));
  }
}

TEST_F(DownloadPackageTest, BodiesThatEndWrongKeepWhatArrived) {
  ScriptedResponse too_long = answer(200, content + "more than signed");
  // Without a declared length the excess cannot be seen in the head, so it must be caught while
  // the body is read.
  too_long.framing = ScriptedResponse::Framing::kCloseDelimited;
  ScriptedResponse early_close = answer(200, content.substr(0, 3000));
  // Announces 5000 bytes and sends 3000, so the connection itself reports a broken transfer.
  early_close.declared_length = content.size();
  ScriptedResponse short_clean_end = answer(200, content.substr(0, 3000));
  // Here the close is the normal end of the body. Only the comparison with the signed size shows
  // that 2000 bytes are missing, hence the different message.
  short_clean_end.framing = ScriptedResponse::Framing::kCloseDelimited;
  struct Case {
    const char* name;
    ScriptedResponse response;
    const char* message;
    std::size_t kept;
  };
  const Case cases[] = {
      {"longer than signed", too_long, "Package exceeds its signed size", 5000},
      {"connection closed early", early_close,
       "Download interrupted. Retry to resume the retained partial package.", 3000},
      {"clean end, short", short_clean_end, "Download ended early; retry to resume", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/pkg.zip", c.response);
    std::error_code ignored;
    fs::remove(partial(), ignored);
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
    // Whole chunks are written; none beyond the signed size.
    std::string kept = partial_bytes();
    // This is an upper limit because the amount written before the failure depends on how the body
    // arrived. Whatever was kept must be a true beginning of the package, or a later resume would
    // append to wrong bytes.
    EXPECT_LE(kept.size(), c.kept);
    EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0);
  }
}

TEST_F(DownloadPackageTest, AStallPastTheWaitTimeoutInterrupts) {
  // Long enough for the head to come on a busy machine, short enough to wait out.
  wait_timeout = std::chrono::seconds(2);
  ScriptedResponse stalled = answer(200, content.substr(0, 2000));
  stalled.declared_length = content.size();
  // The server sends 2000 of the 5000 announced bytes and then goes silent, so only the wait
  // timeout can end the download.
  stalled.stall_after_body = true;
  server.script("/pkg.zip", stalled);
  auto result = download();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download interrupted. Retry to resume the retained partial package.");
  EXPECT_EQ(partial_bytes(), content.substr(0, 2000));
}

TEST_F(DownloadPackageTest, ACancelEndsAStalledWaitLongBeforeItsTimeout) {
  // Waits that could last ten minutes: the head, then the rest of a body.
  wait_timeout = std::chrono::minutes(10);
  ScriptedResponse no_head = answer(200, content);
  no_head.stall_before_head = true;
  ScriptedResponse stalled_body = answer(200, content.substr(0, 2000));
  stalled_body.declared_length = content.size();
  stalled_body.stall_after_body = true;
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::size_t kept;
  };
  // last_progress is not reset between cases. The first one ends with 0 received, so the 2000 the
  // second waits for can come only from its own transfer.
  const Case cases[] = {{"before the head", no_head, 0}, {"inside the body", stalled_body, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/pkg.zip", c.response);
    std::error_code ignored;
    fs::remove(partial(), ignored);
    const std::size_t before = server.requests().size();
    // Set once the request is out and, for the body, its first bytes are
    // written, so that the stage is inside a network wait when it trips.
    cancel_when = [&, polls = 0]() mutable {
      // The order of the conditions matters: polls is counted only once the request is logged and
      // the expected bytes are reported. The first such poll still answers no and the second
      // answers yes, which gives the stage time to enter the wait.
      return server.requests().size() > before && progress().received == c.kept && ++polls > 1;
    };
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.is_cancelled());
    EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
    // When the cancel comes before the head there may be no partial file at all, which counts as
    // zero bytes kept.
    EXPECT_EQ(fs::exists(partial()) ? partial_bytes() : "", content.substr(0, c.kept));
  }
}

TEST_F(DownloadPackageTest, ACancelDuringTheBodyKeepsTheReceivedBytes) {
  const std::string large = package_bytes(4 << 20);
  // Without this the 4 MiB body would be refused for not matching the fixture's 5000 bytes.
  release.archiveSize = large.size();
  ScriptedResponse paced = answer(200, large);
  // The body goes out as 64 pieces of 65536 bytes with a pause of 5 ms, so a cancel after the
  // first chunk falls well before the end.
  paced.piece_size = 65536;
  paced.piece_delay = std::chrono::milliseconds(5);
  server.script("/pkg.zip", paced);
  cancel_when = [this] { return progress().received > 0; };  // after the first chunk
  auto result = download();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.is_cancelled());
  EXPECT_EQ(result.error(), "Download paused. Resume to continue from the saved bytes.");
  std::string kept = partial_bytes();
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), large.size());
  EXPECT_TRUE(large.compare(0, kept.size(), kept) == 0);

  // The next attempt resumes from there.
  server.serve_bytes("/pkg.zip", large);
  // Has to be cleared before the retry: last_progress still shows received bytes, so the old
  // condition would cancel the new download at once.
  cancel_when = nullptr;
  auto resumed = download();
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_TRUE(partial_bytes() == large);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
}

// Redirect chains start on plain http to 127.0.0.1, as local fixtures do.
class DownloadRedirectTest : public DownloadPackageTest {
 protected:
  DownloadRedirectTest() : DownloadPackageTest(LoopbackServer::Scheme::kHttp) {}
};

TEST_F(DownloadRedirectTest, FourHopsAreFollowedAndAFifthIsRefused) {
  server.serve_bytes("/pkg.zip", content);
  // Builds hop1 to hop4, with hop4 leading to the package: four redirects, and five requests in
  // all.
  for (int hop = 1; hop <= 4; ++hop)
    server.redirect("/hop" + std::to_string(hop),
                    hop == 4 ? "/pkg.zip" : "/hop" + std::to_string(hop + 1));
  release.archiveUrl = server.url("/hop1");
  auto result = download();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(partial_bytes() == content);

  // Putting hop0 in front makes the package the fifth redirect target. The requests for hop0 to
  // hop4 are the five counted below.
  server.redirect("/hop0", server.url("/hop1"), 301);
  release.archiveUrl = server.url("/hop0");
  // The first download completed this file, and a complete file would be accepted without any
  // request.
  fs::remove(partial());
  const std::size_t before = server.requests().size();
  result = download();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kCouldNotConnect);
  EXPECT_EQ(server.requests().size(), before + 5);  // the fifth target is never asked
}

TEST_F(DownloadRedirectTest, UnsafeHopsAreRefusedWithTheDownloadMessage) {
  LoopbackServer https(LoopbackServer::Scheme::kHttps);
  // This second server exists only to start a chain on HTTPS that leads down to the plain HTTP
  // one.
  https.redirect("/down", server.url("/pkg.zip"));
  server.serve_bytes("/pkg.zip", content);
  const std::string port = std::to_string(server.port());
  server.redirect("/to-ipv6", "http://[::1]:" + port + "/pkg.zip");
  server.redirect("/to-credentials", "http://user:pw@127.0.0.1:" + port + "/pkg.zip");
  // The name usually resolves to the same machine, but only the literal address the chain began
  // with is accepted.
  server.redirect("/to-name", "http://localhost:" + port + "/pkg.zip");
  server.redirect("/to-other-scheme", "ftp://127.0.0.1/pkg.zip");
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"https to http", https.url("/down")},
      {"loopback host change", server.url("/to-ipv6")},
      {"credentials", server.url("/to-credentials")},
      {"not a loopback literal", server.url("/to-name")},
      {"other scheme", server.url("/to-other-scheme")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release.archiveUrl = c.url;
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kCouldNotConnect);
  }
  // The log spans all the cases. A hop followed to this server's port would show up here as a
  // request for the package, even if the download had then failed for another reason.
  for (const auto& request : server.requests())
    EXPECT_NE(request.path, "/pkg.zip");
}

TEST(ReleaseRedirectPolicy, RefusalsInTheirOrder) {
  const std::vector<std::string> https_start{"https://127.0.0.1/a"};
  const std::vector<std::string> http_start{"http://127.0.0.1:8080/a"};
  // The list holds every address asked so far, including the first. Five entries therefore mean
  // that four redirects were already followed and the limit is reached, while four entries still
  // allow one more.
  const std::vector<std::string> five(5, "https://127.0.0.1/a");
  struct Case {
    std::string target;
    std::vector<std::string> requested;
    const char* refusal;  // nullptr: follow
  };
  // Some targets break several rules at once to fix the order of the checks: the count comes
  // first, then the form of the address, then the downgrade. With five entries the address with a
  // user name gives "Too many release redirects"; after one HTTPS entry it gives "Unsafe release
  // redirect", although it is also a downgrade. The last case shows that a chain begun on HTTP may
  // not return to it once it has reached HTTPS.
  const Case cases[] = {
      {"https://127.0.0.1/b", https_start, nullptr},
      {"https://127.0.0.1/b", {}, nullptr},
      {"https://127.0.0.1/b", std::vector<std::string>(4, "https://127.0.0.1/a"), nullptr},
      {"https://127.0.0.1/b", five, "Too many release redirects"},
      {"http://user@127.0.0.1/b", five, "Too many release redirects"},
      {"http://user@127.0.0.1/b", https_start, "Unsafe release redirect"},
      {"https://127.0.0.1/b#frag", https_start, "Unsafe release redirect"},
      {"http://127.0.0.1/b", https_start, "HTTPS downgrade refused"},
      {"http://127.0.0.1:8080/b", http_start, nullptr},
      {"http://127.0.0.1:9090/b", http_start, nullptr},  // the host, not the port, must stay
      {"http://[::1]:8080/b", http_start, "Local test redirects may not leave their loopback host"},
      {"https://example.com/b", http_start,
       "Local test redirects may not leave their loopback host"},
      {"http://127.0.0.1/b",
       {"http://127.0.0.1/a", "https://127.0.0.1/b"},
       "HTTPS downgrade refused"},
  };
  for (const Case& c : cases) {
    auto decision = release_redirect_policy(c.target, c.requested);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(decision.ok()) << c.target << ": " << decision.error();
    } else {
      ASSERT_FALSE(decision.ok()) << c.target;
      EXPECT_EQ(decision.error(), c.refusal) << c.target;
    }
  }
}

TEST(ReleaseRedirectPolicy, ResolvesRelativeLocations) {
  auto next =
      call_release_redirect_policy("https://127.0.0.1/a/b?x", "../c", {"https://127.0.0.1/a/b?x"});
  ASSERT_TRUE(next.ok()) << next.error();
  // The query of the base address is dropped and "../c" is taken from the folder /a/, which gives
  // /c.
  EXPECT_EQ(*next, "https://127.0.0.1/c");
  auto bad =
      call_release_redirect_policy("https://127.0.0.1/a", "http://[bad", {"https://127.0.0.1/a"});
  ASSERT_FALSE(bad.ok());
  // A Location that cannot be parsed is reported with the policy's own refusal and not with a
  // parser error.
  EXPECT_EQ(bad.error(), "Unsafe release redirect");
}

TEST(NewCopyBuffer, Is128KiBOfZeros) {
  EXPECT_EQ(new_copy_buffer(), std::string(131072, '\0'));
}

TEST(ParseDecimalU64, AcceptsOnlyPlainDigits) {
  EXPECT_EQ(parse_decimal_u64("0"), 0u);
  // One leading plus sign is accepted, but "+" alone and "++1" are not.
  EXPECT_EQ(parse_decimal_u64("+42"), 42u);
  // The largest 64-bit value, 2^64 - 1. One more must be refused and not wrap round to 0.
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615u);
  // "*" is how a Content-Range states an unknown total, so it must not be read as a number.
  for (const char* bad : {"", "+", "-1", "18446744073709551616", " 1", "1 ", "1a", "++1", "*"})
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt) << '"' << bad << '"';
}

}  // namespace
}  // namespace vantmoor::engine
