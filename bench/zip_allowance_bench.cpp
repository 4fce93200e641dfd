// Refusing a package whose end record under-states its entries: it declares
// 3, while the central directory it sizes correctly holds many more (54 bytes
// a header): 300,000 for a release of 2 files (allowing 140 entries), 437,000
// for 4 (180), 1,000,000 for 3 (160). The refusal must come from counting the
// directory's headers, before a ZIP library reads the directory: goal under
// 50 ms and under 32 MiB of memory.
//
// Counters: peak_rss_growth_MiB, how far the process's peak resident memory
// rose above its resident memory before the refusal (the peak is reset first
// through /proc/self/clear_refs), slowest_ms, and within_goal (1 when both
// goals hold and the answer is "Archive contains too many entries").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "peak_memory.h"
#include "platform/fs/file_system.h"
#include "support/package_fixture.h"
#include "support/test_engine.h"
#include "support/understated_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace vantmoor;

constexpr double kGoalSeconds = 0.050;
constexpr double kGoalMiB = 32.0;

using vantmoor::bench::reset_peak;
using vantmoor::bench::status_kib;

// Arguments: the headers in the directory, the signed files of the release.
void BM_UnderstatedDirectoryRefusal(benchmark::State& bench) {
  test_support::TestDataRoot data;
  test_support::PackageFiles files = {{"game.exe", "MZ pretend program"}};
  for (std::int64_t i = 1; i < bench.range(1); ++i)
    files.push_back({"levels/" + std::to_string(i) + ".dat", "level"});
  const records::Release release = test_support::release_with_files(files);
  const fs::path package = data.root() / "downloads" / "understated.zip";
  const fs::path staging = data.root() / "games" / "demo" / "versions" / ".stage-bench";
  if (!platform::make_directories(package.parent_path()) || !platform::make_directories(staging)) {
    bench.SkipWithError("cannot create folders");
    return;
  }
  test_support::write_understated_archive(package, static_cast<std::uint64_t>(bench.range(0)), 3);
  const engine::StageControl control = engine::operation_stage_control(*data.engine, release);

  double peak_growth_mib = 0;
  double slowest = 0;
  std::string wrong_answer;
  for (auto _ : bench) {
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    auto refused = engine::extract_package(control, release, package, staging);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = status_kib("VmHWM");
    if (refused) {
      bench.SkipWithError("the archive was accepted");
      return;
    }
    // Another refusal is timed too (what the directory cost before it), and
    // named: it misses the goal.
    if (refused.error() != "Archive contains too many entries")
      wrong_answer = refused.error();
    slowest = std::max(slowest, seconds);
    if (before >= 0 && peak >= before)
      peak_growth_mib = std::max(peak_growth_mib, (peak - before) / 1024.0);
  }
  bench.counters["peak_rss_growth_MiB"] = peak_growth_mib;
  bench.counters["slowest_ms"] = slowest * 1000;
  bench.counters["within_goal"] =
      (wrong_answer.empty() && slowest < kGoalSeconds && peak_growth_mib < kGoalMiB) ? 1 : 0;
  if (!wrong_answer.empty())
    bench.SetLabel("answered: " + wrong_answer);
}
BENCHMARK(BM_UnderstatedDirectoryRefusal)
    ->ArgNames({"headers", "files"})
    ->Args({300'000, 2})
    ->Args({437'000, 4})
    ->Args({1'000'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
