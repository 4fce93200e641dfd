/*
 * Measures extraction and verification of a prepared package against command-line tools or, for
 * uncached files, against plain parallel reading. Each benchmark builds one worker pool, wraps its
 * two sides in callables that first restore the starting state and then time the work, and hands
 * them to run_pairs. Verification reads the package's unpacked tree in place, while extraction
 * writes to its own temporary folder.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/extract_package.h"
#include "engine/stage_control.h"
#include "engine/verify_installed.h"
#include "platform/worker_pool.h"
#include "player/package_benches.h"

namespace vantmoor::bench {

namespace fs = std::filesystem;

namespace {

engine::StageControl bench_control(platform::WorkerPool& workers) {
  return engine::StageControl(CancelToken(), engine::ProgressSink(), workers);
}

// Reads every file with `readers` threads, each taking the next file not yet
// taken, in 1 MiB reads: what the disk and the page cache allow at best.
void read_with_threads(const std::vector<fs::path>& files, unsigned readers) {
  std::atomic<std::size_t> next{0};
  auto read_files = [&] {
    std::vector<char> buffer(1 << 20);
    // The atomic increment hands out each index once. With 3 files and 8 readers, five threads
    // draw an index of 3 or more and finish at once.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      // A file skipped here would make the reading look faster than it is, so the run stops
      // instead.
      if (fd < 0)
        std::abort();
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < readers; ++t)
    threads.emplace_back(read_files);
  // The threads use next and files by reference, so all must end before this returns; it also
  // makes a caller's clock cover the slowest reader.
  for (std::thread& thread : threads)
    thread.join();
}

// User and system time of this process so far, all threads.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  // The total only grows, so callers take a reading before and after and subtract. Child processes
  // are not counted, which is why both sides compared this way run inside this process.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<fs::path> tree_files(const PlayerPackage& package) {
  std::vector<fs::path> files;
  for (const records::ReleaseFile& file : package.release.files)
    files.push_back(package.tree / file.path);
  return files;
}

// The pool comes from the caller, so starting its threads is not part of the measured time.
double time_verification(platform::WorkerPool& workers, const PlayerPackage& package) {
  return time_call("verification", [&] {
    return engine::verify_version_folder(bench_control(workers), package.release.files,
                                         package.tree);
  });
}

}  // namespace

Outcome bench_extract(const PlayerPackage& package, int pairs) {
  test_support::TempDir dir;
  const fs::path versions = dir / "root" / "games" / "bench" / "versions";
  const std::string out = (dir / "unzip").string();
  platform::WorkerPool workers(platform::default_worker_count());
  auto ours = [&] {
    // Removing versions takes the staging folder with it, so it is made anew for every run, before
    // the clock starts.
    fs::remove_all(versions);
    const fs::path staging = versions / ".stage-bench";
    fs::create_directories(staging);
    ::sync();
    return time_call("extraction", [&] {
      return engine::extract_package(bench_control(workers), package.release, package.zip, staging);
    });
  };
  auto tools = [&] {
    fs::remove_all(out);
    ::sync();
    // Hashing belongs to the timed command because the engine's extraction hashes too. The &&
    // keeps a failed unzip from being timed as a success.
    return run_shell("unzip -q '" + package.zip.string() + "' -d '" + out + "' && find '" + out +
                     "' -type f -print0 | xargs -0 sha256sum > /dev/null");
  };
  Outcome outcome = run_pairs({"extract + hash", "unzip + sha256sum", 0.5}, pairs, ours, tools);
  // Each side clears its output only before a run, so the trees of the last run are still here.
  fs::remove_all(versions);
  fs::remove_all(out);
  return outcome;
}

Outcome bench_verify_cached(const PlayerPackage& package, int pairs) {
  platform::WorkerPool workers(platform::default_worker_count());
  const std::vector<fs::path> files = tree_files(package);
  read_with_threads(files, 8);  // every page cached before the first run
  // Rounded up so that 8 processes are enough for all files: 320 files give 40 each, 321 give 41,
  // with 34 left for the last process.
  const std::string per_process = std::to_string((files.size() + 7) / 8);
  auto ours = [&] { return time_verification(workers, package); };
  auto tool = [&] {
    return run_shell("cd '" + package.tree.string() +
                     "' && find . -type f -print0 | xargs -0 -P8 -n " + per_process +
                     " sha256sum > /dev/null");
  };
  return run_pairs({"verify, files cached", "xargs -P8 sha256sum", 0.25}, pairs, ours, tool);
}

Outcome bench_verify_cold(const PlayerPackage& package, int pairs) {
  platform::WorkerPool workers(platform::default_worker_count());
  const std::vector<fs::path> files = tree_files(package);
  // Hashing needs far more processor time than reading: on a busy machine
  // the verification waits for processors, not for the disk. The processor
  // seconds of each side show which it was.
  std::vector<double> ours_cpu;
  std::vector<double> floor_cpu;
  auto ours = [&] {
    // The previous run, of either side, has brought the pages back into the cache, so both sides
    // drop them every time, before their clocks start.
    drop_cached_pages(package.tree);
    const double cpu = process_cpu_seconds();
    const double seconds = time_verification(workers, package);
    ours_cpu.push_back(process_cpu_seconds() - cpu);
    return seconds;
  };
  auto floor = [&] {
    drop_cached_pages(package.tree);
    const double cpu = process_cpu_seconds();
    const std::uint64_t start = now_ns();
    read_with_threads(files, 8);
    const double seconds = seconds_since(start);
    floor_cpu.push_back(process_cpu_seconds() - cpu);
    return seconds;
  };
  Outcome outcome = run_pairs(
      {"verify, files not cached", "cold read with 8 parallel readers", 1.2}, pairs, ours, floor);
  // Both lists are filled by the callables, one entry a run, so they can be read only after
  // run_pairs has returned.
  std::printf("  processor time (median): ours %.3f s, readers %.3f s\n", median(ours_cpu),
              median(floor_cpu));
  return outcome;
}

}  // namespace vantmoor::bench
