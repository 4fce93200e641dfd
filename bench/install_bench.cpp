// Installs a package of about 1 GiB unpacked, a few hundred files, over
// loopback HTTPS, and in the same run lets the plain tools do the same work
// on the same package from the same server: download, hash the package,
// unpack, hash every file. Each side runs three times in turn; the fastest
// run of each is kept, and their ratio printed (target: ours at most 0.35 of
// the chain's time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "storage/data_root_layout.h"
#include "support/install_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantmoor::test_support::InstallFixture;
using vantmoor::test_support::PackageFiles;

constexpr int kFiles = 320;
constexpr std::size_t kFileSize = 3355443;  // 320 files: about 1 GiB

// Half the files are incompressible (stored, like packed assets), half are
// text-like and deflated.
PackageFiles package_files() {
  PackageFiles files;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kFiles; ++i) {
    std::string data(kFileSize, '\0');
    const bool text = i % 2 == 1;
    for (char& c : data) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = text ? static_cast<char>('a' + (x % 16)) : static_cast<char>(x);
    }
    std::string name = i == 0 ? "game.exe"
                              : "data/pack" + std::to_string(i / 40) + "/file" + std::to_string(i) +
                                    (text ? ".txt" : ".bin");
    files.emplace_back(std::move(name), std::move(data));
  }
  return files;
}

struct Setup {
  InstallFixture fixture;
  fs::path zip_path =
      fixture.root().parent_path() / ("bench-" + std::to_string(::getpid()) + ".zip");
  vantmoor::records::Release release;

  Setup() {
    release = fixture.write_package("bench", "1.0", package_files(), zip_path);
    fixture.host_file(release, zip_path);
    fixture.publish("stable", 1, {release});
    auto checked = vantmoor::engine::check_updates_task(fixture.engine());
    if (!checked) {
      std::fprintf(stderr, "feed check failed: %s\n", checked.error().c_str());
      std::abort();
    }
  }
  ~Setup() { fs::remove(zip_path); }

  // Back to a data root where the game was never installed.
  void forget_install() {
    fs::remove_all(fixture.root() / "games" / "bench");
    fs::remove_all(fixture.root() / "approvals");
    fs::create_directory(fixture.root() / "approvals");
    fs::remove(vantmoor::storage::part_file_path(fixture.root(), release.archiveSha256));
    fixture.engine().state().lock()->installed.clear();
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_plain_chain(const Setup& setup) {
  vantmoor::test_support::TempDir work;
  const std::string dir = work.path().string();
  const std::string command =
      "set -e; curl -sf --cacert '" + vantmoor::test_support::LoopbackServer::ca_file().string() +
      "' -o '" + dir + "/p.zip' '" + setup.release.archiveUrl + "'; sha256sum '" + dir +
      "/p.zip' >/dev/null; unzip -q '" + dir + "/p.zip' -d '" + dir + "/out'; find '" + dir +
      "/out' -type f -exec sha256sum {} + >/dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(("sh -c \"" + command + "\"").c_str()) != 0) {
    std::fprintf(stderr, "plain chain failed\n");
    std::abort();
  }
  return seconds_since(start);
}

void BM_InstallVersusPlainChain(benchmark::State& state) {
  static Setup setup;
  double ours_best = std::numeric_limits<double>::infinity();
  double chain_best = ours_best;
  for (auto _ : state) {
    setup.forget_install();
    auto start = std::chrono::steady_clock::now();
    auto installed = vantmoor::engine::install_game_task(setup.fixture.engine(), "bench");
    const double ours = seconds_since(start);
    if (!installed) {
      state.SkipWithError(installed.error().c_str());
      return;
    }
    const double chain = run_plain_chain(setup);
    state.SetIterationTime(ours);
    ours_best = std::min(ours_best, ours);
    chain_best = std::min(chain_best, chain);
  }
  state.counters["install_s"] = ours_best;
  state.counters["plain_chain_s"] = chain_best;
  state.counters["install_over_chain"] = ours_best / chain_best;
  state.counters["unpacked_MiB"] = static_cast<double>(setup.release.unpackedSize) / 1048576.0;
  std::printf("install %.2f s, plain chain %.2f s, install/chain %.3f (target at most 0.35)\n",
              ours_best, chain_best, ours_best / chain_best);
}

BENCHMARK(BM_InstallVersusPlainChain)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
