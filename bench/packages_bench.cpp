// Package work against the plain tools doing the same in the same run, each
// side measured three times in turn and its fastest run kept:
//   download      vs `curl -o` followed by `sync` of the file (both durable);
//   extraction    vs `unzip -q` + `sha256sum` over the extracted files;
//   verification  vs `sha256sum` on 8 processes (`xargs -P8`).
// Each prints both throughputs and ours/tool as "time_ratio" (below 1: we are
// faster). Sizes are the benchmark arguments; VANTMOOR_BENCH_SCALE (default
// 1) scales them all down for a quick run, e.g. 0.1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/download_package.h"
#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "engine/verify_installed.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "support/loopback_server.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace vantmoor;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

double scale() {
  const char* text = std::getenv("VANTMOOR_BENCH_SCALE");
  double value = text ? std::atof(text) : 1.0;
  return value > 0 ? value : 1.0;
}

std::uint64_t scaled(std::int64_t value) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(value * scale()));
}

// Bytes that deflate about 4:1, like typical game data: random 1 KiB blocks, each repeated.
std::string game_like_bytes(std::uint64_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t block = 0; block < size; block += 4096) {
    char random[1024];
    for (char& c : random) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
    }
    for (std::uint64_t i = block; i < std::min(size, block + 4096); ++i)
      bytes[i] = random[(i - block) % 1024];
  }
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_tool(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0)
    std::abort();
  return seconds_since(start);
}

// The fastest run of each side over the benchmark's iterations.
class SideBySide {
 public:
  void add(benchmark::State& state, double ours, double tool) {
    state.SetIterationTime(ours);
    ours_ = std::min(ours_, ours);
    tool_ = std::min(tool_, tool);
  }

  // Counters and one printed line: both fastest times and their ratio.
  void report(benchmark::State& state, const char* what, std::uint64_t bytes, const char* target) {
    state.counters["ours_MBps"] = static_cast<double>(bytes) / 1e6 / ours_;
    state.counters["tool_MBps"] = static_cast<double>(bytes) / 1e6 / tool_;
    state.counters["time_ratio"] = ours_ / tool_;
    std::printf("%s: ours %.3f s, tool %.3f s, ours/tool %.3f (target %s)\n", what, ours_, tool_,
                ours_ / tool_, target);
  }

 private:
  double ours_ = std::numeric_limits<double>::infinity();
  double tool_ = std::numeric_limits<double>::infinity();
};

// Never cancelled, no progress, the machine's worker pool.
engine::StageControl bench_control(platform::WorkerPool& workers) {
  return engine::StageControl(CancelToken(), engine::ProgressSink(), workers);
}

engine::EngineServices bench_services() {
  engine::EngineServices services = test_support::test_services();
  services.http.ca_file = test_support::LoopbackServer::ca_file().string();
  return services;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Argument: package size in MiB.
void BM_DownloadVsCurlAndSync(benchmark::State& state) {
  const std::uint64_t size = scaled(state.range(0)) * kMiB;
  test_support::TempDir dir;
  {
    std::ofstream out(dir / "package.zip", std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += 64 * kMiB)
      out << game_like_bytes(std::min<std::uint64_t>(64 * kMiB, size - done), done);
  }
  test_support::LoopbackServer server(test_support::LoopbackServer::Scheme::kHttps);
  server.serve_file("/package.zip", dir / "package.zip");
  records::Release release;
  release.id = "bench";
  release.archiveSize = size;
  release.archiveUrl = server.url("/package.zip");
  fs::create_directories(dir / "downloads");
  const fs::path partial = dir / "downloads" / "bench.part";
  const fs::path curl_out = dir / "curl.out";
  const engine::EngineServices services = bench_services();
  platform::WorkerPool workers(platform::default_worker_count());

  SideBySide runs;
  for (auto _ : state) {
    fs::remove(partial);
    fs::remove(curl_out);
    const double tool = run_tool(
        "curl -s --cacert '" + test_support::LoopbackServer::ca_file().string() + "' -o '" +
        curl_out.string() + "' " + release.archiveUrl + " && sync '" + curl_out.string() + "'");
    auto start = Clock::now();
    if (!engine::download_package(bench_control(workers), services.http, release, partial))
      std::abort();
    runs.add(state, seconds_since(start), tool);
  }
  runs.report(state, "download vs curl -o + sync", size, "at most 1.1");
}
BENCHMARK(BM_DownloadVsCurlAndSync)
    ->Arg(1024)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: package content in MB, number of files.
void BM_ExtractVsUnzipAndSha256sum(benchmark::State& state) {
  const std::uint64_t total = scaled(state.range(0)) * 1000000;
  const std::uint64_t files = scaled(state.range(1));
  test_support::TempDir dir;
  test_support::PackageFiles contents;
  for (std::uint64_t i = 0; i < files; ++i)
    contents.emplace_back(
        "data/part" + std::to_string(i % 30) + "/file" + std::to_string(i) + ".bin",
        game_like_bytes(total / files, i));
  contents.emplace_back("game.exe", "MZ");
  const records::Release release = test_support::release_with_files(contents, "bench");
  const fs::path package = dir / "package.zip";
  test_support::builder_with_files(contents).write(package);
  contents.clear();
  const fs::path versions = dir / "root" / "games" / "bench" / "versions";
  platform::WorkerPool workers(platform::default_worker_count());

  SideBySide runs;
  for (auto _ : state) {
    fs::remove_all(dir / "unzip");
    fs::remove_all(versions);
    const std::string out = (dir / "unzip").string();
    double tool = run_tool("unzip -q '" + package.string() + "' -d '" + out + "' && find '" + out +
                           "' -type f -print0 | xargs -0 sha256sum > /dev/null");
    const fs::path staging = versions / ".stage-bench";
    fs::create_directories(staging);
    auto start = Clock::now();
    if (!engine::extract_package(bench_control(workers), release, package, staging))
      std::abort();
    runs.add(state, seconds_since(start), tool);
  }
  runs.report(state, "extraction vs unzip + sha256sum", release.unpackedSize, "below 1");
}
BENCHMARK(BM_ExtractVsUnzipAndSha256sum)
    ->Args({500, 3000})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: folder content in MiB, number of files.
void BM_VerifyVsSha256sumOn8Processes(benchmark::State& state) {
  const std::uint64_t total = scaled(state.range(0)) * kMiB;
  const std::uint64_t files = scaled(state.range(1));
  test_support::TempDir dir;
  test_support::PackageFiles contents;
  for (std::uint64_t i = 0; i < files; ++i) {
    std::string name = "file" + std::to_string(i) + ".bin";
    std::string bytes = game_like_bytes(total / files, i);
    write_file(dir / "version" / name, bytes);
    contents.emplace_back(name, std::move(bytes));
  }
  const records::Release release = test_support::release_with_files(contents, "bench");
  contents.clear();
  platform::WorkerPool workers(platform::default_worker_count());
  // As many files per process as spreads them over 8 processes.
  const std::string per_process = std::to_string((files + 7) / 8);

  SideBySide runs;
  for (auto _ : state) {
    // Both read from the page cache: the tool runs first and warms it.
    const double tool = run_tool("cd '" + (dir / "version").string() +
                                 "' && find . -type f -print0 | xargs -0 -P8 -n " + per_process +
                                 " sha256sum > /dev/null");
    auto start = Clock::now();
    if (!engine::verify_version_folder(bench_control(workers), release.files, dir / "version"))
      std::abort();
    runs.add(state, seconds_since(start), tool);
  }
  runs.report(state, "verification vs sha256sum -P8", release.unpackedSize, "at most 0.5");
}
BENCHMARK(BM_VerifyVsSha256sumOn8Processes)
    ->Args({1024, 64})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
