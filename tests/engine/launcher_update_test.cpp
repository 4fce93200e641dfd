/*
 * Exercises the two halves of a launcher update: the precheck that decides whether one may begin,
 * and the download of its installer. The precheck cases build an engine on a temporary folder,
 * then look at the returned error, the update flag and the operation guard. The download cases
 * script answers on a loopback HTTPS server, fetch them through one fixture helper and compare the
 * returned bytes or the error text. An answer has to be scripted before its fetch, and the digest
 * given with the request decides whether a complete body is accepted.
 */
#include "engine/launcher_update.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <latch>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "platform/sha256.h"
#include "support/helper_process.h"
#include "support/loopback_server.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::HelperProcess;
using test_support::LoopbackServer;
using test_support::ScriptedResponse;
using test_support::TempDir;

// Has the form of a digest, 64 hex digits, but belongs to no body served here, so it can name a
// version folder and also act as a wrong digest.
const std::string kSha(64, 'a');

// A process lister that fails: asking it at all shows in the result.
class RefusingLister final : public platform::ProcessLister {
 public:
  Result<std::vector<platform::ProcessInfo>> snapshot() const override {
    return Failure{"process list asked for"};
  }
};

records::PersistentState state_with_games(std::vector<std::string> ids) {
  records::PersistentState state = test_support::fresh_state();
  for (const std::string& id : ids)
    state.installed[id] = records::Installed{};
  return state;
}

TEST(BeginLauncherUpdate, PrecheckTable) {
  const std::string kClose(CLOSE_GAME_BEFORE_LAUNCHER_UPDATE);

  {
    SCOPED_TRACE("nothing installed: the flag is set without a process snapshot");
    TempDir dir;
    EngineServices services = test_support::test_services();
    services.processes = std::make_shared<RefusingLister>();
    auto engine = test_support::make_test_engine(dir.path(), test_support::fresh_state(), services);
    auto begun = begin_launcher_update(engine);
    ASSERT_TRUE(begun) << begun.error();
    EXPECT_EQ(begun->get(), engine.get());
    EXPECT_TRUE(engine->launcher_update_running());
    // This takes the lock by hand, with no guard object to free it at the end of the scope. The
    // release below must come before the second precheck: a held lock is a ground for refusal of
    // its own, and the flag is what that step tests.
    EXPECT_TRUE(engine->operation().try_take() == OperationLock::Attempt::kTaken)
        << "the guard is released before the precheck returns";
    engine->operation().release(false);

    SCOPED_TRACE("a second precheck before the flag is cleared");
    auto again = begin_launcher_update(engine);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), LAUNCHER_UPDATE_BUSY_MESSAGE);
    EXPECT_TRUE(engine->launcher_update_running());
  }
  {
    SCOPED_TRACE("the second of two installed games runs");
    TempDir dir;
    // Only beta runs. A precheck that looked at no more than the first id in sorted order, alpha,
    // would let the update begin.
    auto engine = test_support::make_test_engine(dir.path(), state_with_games({"beta", "alpha"}));
    // The helper process runs from inside beta's version folder until the end of this block, which
    // is what makes beta count as running.
    HelperProcess game(dir.path() / "games" / "beta" / "versions" / kSha / "game");
    auto begun = begin_launcher_update(engine);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), kClose);
    EXPECT_FALSE(engine->launcher_update_running());
    // The temporary guard is released again at the end of this statement.
    EXPECT_TRUE(begin_operation(*engine).ok()) << "no guard is left held";
  }
  {
    SCOPED_TRACE("running detection fails: its message, unchanged");
    TempDir dir;
    EngineServices services = test_support::test_services();
    services.processes = std::make_shared<RefusingLister>();
    auto engine = test_support::make_test_engine(dir.path(), state_with_games({"alpha"}), services);
    auto begun = begin_launcher_update(engine);
    ASSERT_FALSE(begun);
    // The expected text is taken from the detection call itself on the same engine, so replacing
    // it with the close-the-game message would fail here.
    EXPECT_EQ(begun.error(), is_game_running(*engine, "alpha").error());
    EXPECT_FALSE(engine->launcher_update_running());
  }
  {
    SCOPED_TRACE("another operation holds the guard");
    TempDir dir;
    auto engine = test_support::make_test_engine(dir.path());
    // The first latch tells the test that the guard is taken; the second keeps the thread inside
    // the scope that owns it. Without both, the precheck could run before the guard is taken or
    // after it is released.
    std::latch held(1), finish(1);
    std::thread install([&] {
      auto guard = begin_operation(*engine);
      held.count_down();
      finish.wait();
    });
    held.wait();
    auto begun = begin_launcher_update(engine);
    // The thread is let go and joined before any ASSERT. A failing ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the whole process.
    finish.count_down();
    install.join();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), OPERATION_BUSY_MESSAGE);
    EXPECT_FALSE(engine->launcher_update_running());
  }
}

// An installer of `size` bytes that this platform would start.
std::string native_installer(std::size_t size) {
  std::string bytes(size, '\0');
  // The literal is split because a hex escape swallows every hex digit that follows, and the E of
  // ELF is one.
  const std::string_view magic(
      "\x7f"
      "ELF",
      4);
  // Both lengths are clamped so that the result keeps the requested size: for size 2 only 0x7f and
  // 'E' are written, and the string does not grow to 4.
  bytes.replace(0, std::min(size, magic.size()), magic.substr(0, std::min(size, magic.size())));
  return bytes;
}

// One scripted answer; a declared length above the body's size closes early.
ScriptedResponse answer(
    std::string body, ScriptedResponse::Framing framing = ScriptedResponse::Framing::kContentLength,
    int status = 200, std::optional<std::uint64_t> declared = std::nullopt) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.framing = framing;
  response.declared_length = declared;
  return response;
}

class LauncherDownloadTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so scripts, the request log and changed
  // settings do not carry over.
  LoopbackServer server{LoopbackServer::Scheme::kHttps};
  // The server's certificate comes from a test authority; without this file the client refuses the
  // connection, as the test with default settings shows.
  LauncherDownloadSettings settings{.ca_file = LoopbackServer::ca_file().string()};

  EngineResult<std::string> download(const std::string& path, std::string_view digest) {
    return download_launcher_update(settings, server.url(path), digest);
  }
};

TEST_F(LauncherDownloadTest, AnswersAndBodiesTable) {
  const std::string installer = native_installer(4096);
  const std::string digest = platform::sha256_hex(installer);
  std::string upper = digest;
  // The cast keeps toupper defined for negative char values. The result differs from the real
  // digest in letter case alone.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string windows_style = installer;
  // The explicit length keeps the two zero bytes. Built from the bare literal, the string would
  // stop after MZ and the body would shrink by two bytes.
  windows_style.replace(0, 4, std::string("MZ\0\0", 4));

  struct Case {
    std::string name;
    ScriptedResponse response;
    std::string digest;
    std::string expected;  // empty: accepted
  };
  const auto unexpected = std::string(LAUNCHER_DOWNLOAD_UNEXPECTED);
  const auto integrity = std::string(LAUNCHER_PACKAGE_INTEGRITY_FAILED);
  // Each row isolates one ground for refusal. The one-byte and MZ bodies come with their own true
  // digests, so only their content can be at fault, while the two digest rows send a good
  // installer. A status or a declared length that is turned down gives the unexpected message, a
  // complete but wrong body the integrity message, and 100 bytes out of a declared 4096 the
  // interrupted one.
  std::vector<Case> cases = {
      {"accepted", answer(installer), digest, ""},
      {"no declared length", answer(installer, ScriptedResponse::Framing::kChunked), digest, ""},
      {"206", answer(installer, {}, 206), digest, unexpected},
      {"declared one above the limit", answer(installer, {}, 200, LAUNCHER_PACKAGE_SIZE_LIMIT + 1),
       digest, unexpected},
      {"one byte", answer("\x7f"), platform::sha256_hex("\x7f"), integrity},
      {"another platform's program", answer(windows_style), platform::sha256_hex(windows_style),
       integrity},
      {"upper-case expected digest", answer(installer), upper, integrity},
      {"other digest", answer(installer), kSha, integrity},
      {"body ends early", answer(installer.substr(0, 100), {}, 200, installer.size()), digest,
       std::string(LAUNCHER_DOWNLOAD_INTERRUPTED)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index gives each row its own path, so one row's script cannot answer another's request.
    const std::string path = "/distribution/launcher/files/" + std::to_string(i) + "/setup.exe";
    server.script(path, c.response);
    auto got = download(path, c.digest);
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, installer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  for (const auto& request : server.requests())
    EXPECT_FALSE(request.header("User-Agent")) << "no user agent of the launcher's own";
}

TEST_F(LauncherDownloadTest, ARedirectIsTheAnswerAndIsNotFollowed) {
  const std::string installer = native_installer(64);
  server.serve_bytes("/real.exe", installer);
  server.redirect("/moved.exe", server.url("/real.exe"), 302);
  // The digest is that of the redirect's target, so a client that followed it would succeed. The
  // single logged request shows that the target was not even asked for.
  auto got = download("/moved.exe", platform::sha256_hex(installer));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), LAUNCHER_DOWNLOAD_UNEXPECTED);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/moved.exe");
}

TEST_F(LauncherDownloadTest, NoAnswerHeadIsAFailedDownload) {
  // Neither call gets as far as a response: the first address cannot be used, and the second
  // connection fails its certificate check. Both give the same message, distinct from the one for
  // a body that breaks off.
  EXPECT_EQ(download_launcher_update(settings, "not an address", kSha).error(),
            LAUNCHER_DOWNLOAD_FAILED);
  LauncherDownloadSettings untrusted;  // the system's roots do not know the test CA
  EXPECT_EQ(download_launcher_update(untrusted, server.url("/x.exe"), kSha).error(),
            LAUNCHER_DOWNLOAD_FAILED);
}

TEST_F(LauncherDownloadTest, AStalledBodyEndsAfterTheWaitTimeout) {
  // Long enough for the head to come on a busy machine, short enough to wait out.
  settings.timeout = std::chrono::seconds(2);
  // The server sends 1000 of 5000 declared bytes and then goes silent without closing, so the
  // timeout has to end the transfer.
  ScriptedResponse stalled = answer(native_installer(1000), {}, 200, 5000);
  stalled.stall_after_body = true;
  server.script("/stall.exe", stalled);
  auto got = download("/stall.exe", kSha);
  server.release_stalls();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), LAUNCHER_DOWNLOAD_INTERRUPTED);
}

// A largest installer that the server makes as it sends it: the client's copy
// is the only one in memory.
test_support::GeneratedBody generated_installer(std::uint64_t size) {
  // Size 4 yields just the magic bytes; the generator supplies the rest up to the full size.
  return {.prefix = native_installer(4), .size = size};
}

std::string digest_of(const test_support::GeneratedBody& body) {
  platform::Sha256 sha;
  std::vector<char> piece(1 << 20);
  // Hashing goes in pieces of 1 MiB, so the whole body is never in memory here. The last piece is
  // cut to what remains: a body of 1048577 bytes gives pieces of 1048576 and 1.
  for (std::uint64_t offset = 0; offset < body.size; offset += piece.size()) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), body.size - offset));
    body.copy(offset, std::span(piece.data(), n));
    sha.update(std::string_view(piece.data(), n));
  }
  return platform::to_hex(sha.finish());
}

TEST_F(LauncherDownloadTest, ExactlyTheLimitIsAcceptedAndOneByteMoreIsNot) {
  // The limit is what this proves, not the wait timeout: a busy machine may
  // pause either end of the transfer for a while.
  settings.timeout = std::chrono::minutes(10);
  const std::string digest = digest_of(generated_installer(LAUNCHER_PACKAGE_SIZE_LIMIT));

  ScriptedResponse at_limit;
  at_limit.generated_body = generated_installer(LAUNCHER_PACKAGE_SIZE_LIMIT);
  server.script("/big.exe", at_limit);
  {
    // The block ends the life of this result, so the first installer is freed before the second
    // download starts.
    auto got = download("/big.exe", digest);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), LAUNCHER_PACKAGE_SIZE_LIMIT);
  }
  // Without a declared length, so that the bytes themselves are counted.
  ScriptedResponse above_limit;
  above_limit.generated_body = generated_installer(LAUNCHER_PACKAGE_SIZE_LIMIT + 1);
  above_limit.framing = ScriptedResponse::Framing::kChunked;
  server.script("/big.exe", above_limit);
  auto got = download("/big.exe", digest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), LAUNCHER_PACKAGE_INTEGRITY_FAILED);
}

}  // namespace
}  // namespace vantmoor::engine
