// build_state_view over a library of 100 installed games of 200 files each,
// 80 of them in the catalog and 20 outside it (each of those proven by its
// approval record at every view), while another thread publishes progress
// as a download would. Prints the time per view and how long the
// set_progress calls took meanwhile (their wait for the interface state),
// beside the same calls with no view running, which shows what this
// machine's scheduling alone adds.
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
      fixture.engine().state().lock()->installed[release.id].current = std::move(release);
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
    fixture.engine().ui().lock()->catalog = std::make_shared<const engine::VerifiedCatalog>(
        engine::VerifiedCatalog{.manifest = std::move(manifest), .envelope = "{}"});
    progress_release = library_game(fixture, 0);
  }

  test_support::InstallFixture fixture;
  records::Release progress_release;
};

// Publishes progress every 50 us on its own thread, as a download does, and
// keeps how long each set_progress call took.
class ProgressProbe {
 public:
  ProgressProbe(engine::Engine& engine, const records::Release& release)
      : thread_([this, &engine, &release] {
          std::uint64_t received = 0;
          while (!stop_.load(std::memory_order_relaxed)) {
            const auto start = Clock::now();
            engine::set_progress(engine, release, "downloading", received += 131072, 1 << 30,
                                 engine::PROGRESS_DOWNLOADING);
            durations_.push_back(Clock::now() - start);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}

  // Stops the thread and writes the longest call, the 99th and 99.9th
  // percentiles and the number of calls over 1 ms into the counters.
  void report(benchmark::State& state) {
    stop_ = true;
    thread_.join();
    std::sort(durations_.begin(), durations_.end());
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    const auto over = std::count_if(durations_.begin(), durations_.end(), [](Clock::duration d) {
      return d > std::chrono::milliseconds(1);
    });
    state.counters["set_progress_calls"] = static_cast<double>(durations_.size());
    state.counters["set_progress_max_ms"] = durations_.empty() ? 0.0 : ms(durations_.back());
    state.counters["set_progress_p99_ms"] =
        durations_.empty() ? 0.0 : ms(durations_[durations_.size() * 99 / 100]);
    state.counters["set_progress_p999_ms"] =
        durations_.empty() ? 0.0 : ms(durations_[durations_.size() * 999 / 1000]);
    state.counters["set_progress_over_1ms"] = static_cast<double>(over);
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<Clock::duration> durations_;
  std::thread thread_;
};

void BM_StateViewBesideProgress(benchmark::State& state) {
  Library library(state.range(0) != 0);
  engine::Engine& engine = library.fixture.engine();
  auto first = engine::build_state_view(engine);
  if (!first || first->games.size() != kGames) {
    state.SkipWithError("the library does not show 100 games");
    return;
  }
  // Past the second after which the records' stamps count as settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  ProgressProbe progress(engine, library.progress_release);
  for (auto _ : state) {
    auto view = engine::build_state_view(engine);
    benchmark::DoNotOptimize(view);
  }
  progress.report(state);
}

// The same progress thread with no view beside it: how long set_progress
// takes on this machine anyway (scheduling delays included).
void BM_SetProgressAlone(benchmark::State& state) {
  test_support::InstallFixture fixture;
  const records::Release release = library_game(fixture, 0);
  ProgressProbe progress(fixture.engine(), release);
  for (auto _ : state)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  progress.report(state);
}
BENCHMARK(BM_SetProgressAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK(BM_StateViewBesideProgress)
    ->ArgName("shared_records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
