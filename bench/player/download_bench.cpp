/*
 * Times the engine's package download against curl followed by sync, both fetching one generated
 * file from the server process. The file is written once beforehand; each side is then a callable
 * that clears its own earlier output and returns the time of one run, which run_pairs calls and
 * sums up in the Outcome.
 */
#include <unistd.h>

#include <fstream>

#include "engine/download_package.h"
#include "engine/stage_control.h"
#include "platform/worker_pool.h"
#include "player/package_benches.h"
#include "support/test_engine.h"

namespace vantmoor::bench {

namespace fs = std::filesystem;

Outcome bench_download(ServerProcess& server, double scale, int pairs) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The cast drops the fraction before the multiplication, so the size is whole MiB: scale 0.1
  // gives 102.4, hence 102 MiB, written below as chunks of 64 and 38.
  const auto size = static_cast<std::uint64_t>(1024.0 * scale) * kMiB;
  test_support::TempDir dir;
  {
    std::ofstream out(dir / "package.zip", std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += 64 * kMiB) {
      const std::string bytes =
          game_bytes(std::min<std::uint64_t>(64 * kMiB, size - done), done, false);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  records::Release release;
  release.id = "bench";
  release.archiveSize = size;
  release.archiveUrl = server.serve("/download/package.zip", dir / "package.zip");
  fs::create_directories(dir / "downloads");
  const fs::path partial = dir / "downloads" / "bench.part";
  const fs::path curl_out = dir / "curl.out";
  engine::HttpSettings http = test_support::test_services().http;
  http.ca_file = server.ca_file().string();
  platform::WorkerPool workers(platform::default_worker_count());

  auto ours = [&] {
    // Removal and sync stay outside the timed call, so neither old output nor pending writes of
    // the other side are charged to this run.
    fs::remove(partial);
    ::sync();
    return time_call("download", [&] {
      return engine::download_package(
          engine::StageControl(CancelToken(), engine::ProgressSink(), workers), http, release,
          partial);
    });
  };
  auto curl = [&] {
    fs::remove(curl_out);
    ::sync();
    return run_shell("curl -sf --cacert '" + server.ca_file().string() + "' -o '" +
                     curl_out.string() + "' '" + release.archiveUrl + "' && sync '" +
                     curl_out.string() + "'");
  };
  return run_pairs({"download 1 GiB", "curl -o + sync", 1.1}, pairs, ours, curl);
}

}  // namespace vantmoor::bench
