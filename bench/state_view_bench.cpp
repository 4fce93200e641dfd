// build_state_view over a library of 100 installed games of 200 files each,
// 80 of them in the catalog and 20 outside it (each of those proven by its
// approval record at every view), while another thread publishes progress
// as a download would. Prints the time per view and the longest time a
// set_progress call took meanwhile (its wait for the interface state).
//
// The records arg chooses the approval records of the 20 outside games:
// 0 = a feed of that game alone, 1 = one feed listing all 20 of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/operation_guard.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "platform/sha256.h"
#include "support/install_fixture.h"
#include "support/package_fixture.h"

namespace {

using namespace vantmoor;
using Clock = std::chrono::steady_clock;

constexpr int kGames = 100;
constexpr int kOutsideCatalog = 20;
constexpr int kFilesPerGame = 200;

records::Release library_game(const test_support::InstallFixture& fixture, int index) {
  const std::string id = "game-" + std::to_string(1000 + index);
  test_support::PackageFiles files;
  files.emplace_back("game.exe", "MZ " + id);
  for (int n = 1; n < kFilesPerGame; ++n)
    files.emplace_back("data/part-" + std::to_string(n) + ".pak", id + std::to_string(n));
  records::Release release = test_support::release_with_files(files, id);
  release.title = "Game " + id;
  release.archiveSha256 = platform::sha256_hex(id);
  release.archiveSize = 1 << 20;
  release.archiveUrl =
      fixture.origin() + "/distribution/stable/files/" + release.archiveSha256 + "/" + id + ".zip";
  return release;
}

struct Library {
  explicit Library(bool shared_records) {
    std::vector<records::Release> catalog;
    std::vector<records::Release> outside;
    for (int i = 0; i < kGames; ++i) {
      records::Release release = library_game(fixture, i);
      if (i < kGames - kOutsideCatalog) {
        records::Release offered = release;
        if (i % 4 == 0) {  // every fourth catalog game offers an update
          offered.version = "2.0.0";
          offered.archiveSha256 = platform::sha256_hex(offered.id + "-2");
        }
        catalog.push_back(offered);
      } else {
        outside.push_back(release);
      }
      fixture.engine().state.lock()->installed[release.id].current = std::move(release);
    }
    const std::string shared = fixture.sign("stable", 1, outside);
    for (const records::Release& release : outside) {
      const std::string record = shared_records ? shared : fixture.sign("stable", 1, {release});
      if (!engine::write_approval_record(fixture.engine(), release, record))
        std::abort();
    }
    records::Manifest manifest;
    manifest.schema = 1;
    manifest.channel = "stable";
    manifest.sequence = 2;
    manifest.publishedAt = test_support::kPublishedAt;
    manifest.expiresAt = test_support::kExpiresAt;
    manifest.games = std::move(catalog);
    fixture.engine().ui.lock()->catalog =
        engine::VerifiedCatalog{.manifest = std::move(manifest), .envelope = "{}"};
    progress_release = library_game(fixture, 0);
  }

  test_support::InstallFixture fixture;
  records::Release progress_release;
};

void BM_StateViewBesideProgress(benchmark::State& state) {
  Library library(state.range(0) != 0);
  engine::Engine& engine = library.fixture.engine();
  auto first = engine::build_state_view(engine);
  if (!first || first->games.size() != kGames) {
    state.SkipWithError("the library does not show 100 games");
    return;
  }

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> longest_ns{0};
  std::atomic<std::int64_t> calls{0};
  std::thread progress([&] {
    std::uint64_t received = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const auto start = Clock::now();
      engine::set_progress(engine, library.progress_release, "downloading", received += 131072,
                           1 << 30, engine::PROGRESS_DOWNLOADING);
      const std::int64_t took =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      if (took > longest_ns.load(std::memory_order_relaxed))
        longest_ns.store(took, std::memory_order_relaxed);
      calls.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  for (auto _ : state) {
    auto view = engine::build_state_view(engine);
    benchmark::DoNotOptimize(view);
  }
  stop = true;
  progress.join();
  state.counters["longest_set_progress_ms"] = static_cast<double>(longest_ns.load()) / 1e6;
  state.counters["set_progress_calls"] = static_cast<double>(calls.load());
}
BENCHMARK(BM_StateViewBesideProgress)
    ->ArgName("shared_records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
