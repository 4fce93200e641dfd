// The launcher installer's download refusing an answer with no declared
// length whose body (257 MiB) runs past the 256 MiB limit: reading stops at
// the limit plus one byte, and the bytes are held in one buffer, so peak
// memory must stay below the limit plus 16 MiB (goal).
//
// The server runs in a forked process of its own, so that the body it sends
// costs nothing to the process being measured.
//
// Counters: peak_rss_growth_MiB, how far the process's peak resident memory
// rose above its resident memory before the download (the peak is reset
// first through /proc/self/clear_refs), goal_MiB and within_goal (1 when the
// goal holds).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/launcher_update.h"
#include "peak_memory.h"
#include "support/loopback_server.h"

namespace {

using namespace vantmoor;

constexpr double kMiB = 1048576.0;
constexpr double kGoalMiB = engine::LAUNCHER_PACKAGE_SIZE_LIMIT / kMiB + 16.0;
constexpr std::size_t kBodySize = engine::LAUNCHER_PACKAGE_SIZE_LIMIT + 1048576;

using vantmoor::bench::reset_peak;
using vantmoor::bench::status_kib;

// A loopback HTTPS server in a child process that answers every GET of
// "/setup.exe" with a 257 MiB body that begins as a native program and has
// no declared length (it ends when the connection closes). It ends when this
// object goes.
class OversizedInstallerServer {
 public:
  OversizedInstallerServer() {
    test_support::LoopbackServer::ca_file();  // made here, shared with the child
    int port_pipe[2];
    int stop_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(stop_pipe[1]);
      serve(port_pipe[1], stop_pipe[0]);
    }
    ::close(port_pipe[1]);
    ::close(stop_pipe[0]);
    stop_ = stop_pipe[1];
    if (pid_ < 0 || ::read(port_pipe[0], &port_, sizeof port_) != sizeof port_)
      port_ = 0;
    ::close(port_pipe[0]);
  }
  ~OversizedInstallerServer() {
    if (stop_ >= 0)
      ::close(stop_);
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
  }
  OversizedInstallerServer(const OversizedInstallerServer&) = delete;
  OversizedInstallerServer& operator=(const OversizedInstallerServer&) = delete;

  bool up() const { return port_ > 0; }
  std::string address() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/setup.exe";
  }

 private:
  [[noreturn]] static void serve(int port_out, int stop_in) {
    test_support::LoopbackServer server(test_support::LoopbackServer::Scheme::kHttps);
    test_support::ScriptedResponse answer;
    answer.body.assign(kBodySize, 'x');
    answer.body.replace(0, 4,
                        "\x7f"
                        "ELF");
    answer.framing = test_support::ScriptedResponse::Framing::kCloseDelimited;
    server.script("/setup.exe", std::move(answer));
    const int port = server.port();
    if (::write(port_out, &port, sizeof port) != sizeof port)
      ::_exit(1);
    char ignored;
    while (::read(stop_in, &ignored, 1) > 0) {
    }
    ::_exit(0);  // nothing of the benchmark program's own shutdown runs here
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int port_ = 0;
};

void BM_OversizedInstallerDownloadRefusal(benchmark::State& bench) {
  OversizedInstallerServer server;
  if (!server.up()) {
    bench.SkipWithError("the server did not start");
    return;
  }
  engine::LauncherDownloadSettings settings;
  settings.ca_file = test_support::LoopbackServer::ca_file().string();
  const std::string digest(64, '0');

  double peak_growth_mib = 0;
  for (auto _ : bench) {
    reset_peak();
    const long before = status_kib("VmRSS");
    auto refused = engine::download_launcher_update(settings, server.address(), digest);
    const long peak = status_kib("VmHWM");
    if (refused || refused.error() != engine::LAUNCHER_PACKAGE_INTEGRITY_FAILED) {
      bench.SkipWithError(refused ? "the installer was accepted" : refused.error().c_str());
      return;
    }
    if (before >= 0 && peak >= before)
      peak_growth_mib = std::max(peak_growth_mib, (peak - before) / 1024.0);
  }
  bench.counters["peak_rss_growth_MiB"] = peak_growth_mib;
  bench.counters["goal_MiB"] = kGoalMiB;
  bench.counters["within_goal"] = peak_growth_mib < kGoalMiB ? 1 : 0;
}
BENCHMARK(BM_OversizedInstallerDownloadRefusal)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
