// Refusals that must come before a ZIP library reads a package's directory,
// each with the goal of under 50 ms and under 32 MiB of memory:
//
// A package whose end record under-states its entries: it declares 3, while
// the central directory it sizes correctly holds many more (54 bytes a
// header): 300,000 for a release of 2 files (allowing 140 entries), 437,000
// for 4 (180), 1,000,000 for 3 (160). The refusal must come from counting the
// directory's headers. Answer: "Archive contains too many entries".
//
// A package holding 2,980 end records in its last 64 KiB, where the library
// would read (or make room for) a directory for each: 140 signed files of
// 66,000 bytes (9.25 MB) whose records all name the package's directory, and
// the same for 2,000 files, the most a release lists; 2,000 files whose other
// records name no directory but state 40,100 entries each, or 0 entries over
// 4,000 bytes. Answer: "Package is not a supported ZIP archive".
//
// A package whose last file holds 2,979 end records as a stored ZIP's would
// be, each naming the central directory of a ZIP stored as the first file
// (3 entries), where the library would read that directory for each: 140
// signed files and the two (more files would push the records out of the
// last 64 KiB). Answer: "Package is not a supported ZIP archive".
//
// Records of ZIPs stored in a package, lying before the package's own
// directory, that name central headers of a stored ZIP's directory (the
// package's first file): what the library reads for them must add under
// 50 ms and 32 MiB to its open of the package, whatever the headers carry,
// or the package is refused. 4,096 headers with 64 KiB comments named by one
// record, 2,900 records naming one header each, and for each bound of the
// check the most that passes it: 63 headers with 64 KiB comments, 4 with
// extra fields of 16,383 empty fields, 337 headers of 12,000-byte comments,
// 253 records naming one header each; beside a plain package. The time is
// the reader's whole directory read (open_file and read_directory, allowing
// 5,000 entries: the check, then the library's open); freed memory is handed
// back to the system first, so that what the library allocates shows in the
// peak. Answer: refused with "Archive has several end of central directory
// records", or read.
//
// Counters: peak_rss_growth_MiB, how far the process's peak resident memory
// rose above its resident memory before the refusal (the peak is reset first
// through /proc/self/clear_refs), slowest_ms, and within_goal (1 when both
// goals hold and the answer is the one expected).
#include <benchmark/benchmark.h>
#include <malloc.h>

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
#include "platform/zip_reader.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"
#include "support/understated_zip.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace vantmoor;

constexpr double kGoalSeconds = 0.050;
constexpr double kGoalMiB = 32.0;

using vantmoor::bench::reset_peak;
using vantmoor::bench::status_kib;

// Times `refusals` of extract_package over `package` against its goals.
void time_refusals(benchmark::State& bench, const engine::StageControl& control,
                   const records::Release& release, const fs::path& package,
                   const fs::path& staging, const std::string& expected) {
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
    if (refused.error() != expected)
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

// The folders of one refusal: the package's and the staging folder.
struct RefusalFolders {
  test_support::TestDataRoot data;
  fs::path package = data.root() / "downloads" / "refused.zip";
  fs::path staging = data.root() / "games" / "demo" / "versions" / ".stage-bench";

  bool made() {
    return platform::make_directories(package.parent_path()) && platform::make_directories(staging);
  }
};

// Arguments: the headers in the directory, the signed files of the release.
void BM_UnderstatedDirectoryRefusal(benchmark::State& bench) {
  RefusalFolders folders;
  test_support::PackageFiles files = {{"game.exe", "MZ pretend program"}};
  for (std::int64_t i = 1; i < bench.range(1); ++i)
    files.push_back({"levels/" + std::to_string(i) + ".dat", "level"});
  const records::Release release = test_support::release_with_files(files);
  if (!folders.made()) {
    bench.SkipWithError("cannot create folders");
    return;
  }
  test_support::write_understated_archive(folders.package,
                                          static_cast<std::uint64_t>(bench.range(0)), 3);
  const engine::StageControl control =
      engine::operation_stage_control(*folders.data.engine, release);
  time_refusals(bench, control, release, folders.package, folders.staging,
                "Archive contains too many entries");
}
BENCHMARK(BM_UnderstatedDirectoryRefusal)
    ->ArgNames({"headers", "files"})
    ->Args({300'000, 2})
    ->Args({437'000, 4})
    ->Args({1'000'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What the package's other end records name.
enum OtherRecords : std::int64_t {
  kCopies = 0,          // the package's own directory
  kStatingTheMost = 1,  // no directory, stating 40,100 entries (2,000 files' allowance)
  kStatingNone = 2,     // no directory, 0 entries over 4,000 bytes
};

// Arguments: the signed files (one entry each), their size, the end records
// and what the others name.
void BM_SeveralEndRecordsRefusal(benchmark::State& bench) {
  RefusalFolders folders;
  const auto file_count = static_cast<std::size_t>(bench.range(0));
  const auto file_size = static_cast<std::size_t>(bench.range(1));
  test_support::PackageFiles files;
  std::uint64_t state = 0x9e3779b97f4a7c15;  // data that does not shrink, as a game's
  for (std::size_t i = 0; i < file_count; ++i) {
    std::string content(file_size, '\0');
    for (char& byte : content) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<char>(state >> 56);
    }
    files.push_back({"data/" + std::to_string(i) + ".bin", std::move(content)});
  }
  const records::Release release = test_support::release_with_files(files);
  if (!folders.made()) {
    bench.SkipWithError("cannot create folders");
    return;
  }
  test_support::ZipBuilder builder;
  for (const auto& [path, content] : files)
    builder.stored_file(path, content);
  builder.write(folders.package);
  const auto others = static_cast<std::size_t>(bench.range(2) - 1);
  switch (bench.range(3)) {
    case kCopies:
      test_support::add_end_records(folders.package, others);
      break;
    case kStatingTheMost:
      test_support::add_end_records(folders.package, others, {{40'100, 4'000, 0}});
      break;
    default:
      test_support::add_end_records(folders.package, others, {{0, 4'000, 0}});
      break;
  }
  files.clear();
  const engine::StageControl control =
      engine::operation_stage_control(*folders.data.engine, release);
  time_refusals(bench, control, release, folders.package, folders.staging,
                "Package is not a supported ZIP archive");
}
BENCHMARK(BM_SeveralEndRecordsRefusal)
    ->ArgNames({"files", "size", "records", "others"})
    ->Args({140, 66'000, 2'980, kCopies})
    ->Args({2'000, 100, 2'980, kCopies})
    ->Args({2'000, 100, 2'980, kStatingTheMost})
    ->Args({2'000, 100, 2'980, kStatingNone})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// `value` as `width` little-endian bytes.
void append_le(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// `count` end records of a stored ZIP, each stating `entries` and naming a
// directory of `size` bytes at `at`.
std::string end_records(std::size_t count, std::uint64_t entries, std::uint64_t size,
                        std::uint64_t at) {
  std::string record("PK\x05\x06", 4);
  append_le(record, 0, 4);
  append_le(record, entries, 2);
  append_le(record, entries, 2);
  append_le(record, size, 4);
  append_le(record, at, 4);
  append_le(record, 0, 2);
  std::string all;
  for (std::size_t i = 0; i < count; ++i)
    all += record;
  return all;
}

// Arguments: the signed files besides the first, a stored ZIP, and the last,
// whose records name that ZIP's directory.
void BM_StoredRecordsRefusal(benchmark::State& bench) {
  RefusalFolders folders;
  if (!folders.made()) {
    bench.SkipWithError("cannot create folders");
    return;
  }
  const fs::path inner = folders.package.parent_path() / "inner.zip";
  test_support::ZipBuilder().file("a", "1").file("b", "2").file("c", "3").write(inner);
  const std::string inner_bytes = test_support::read_file(inner);
  std::uint64_t inner_directory = 0;  // counted from the inner ZIP's start
  for (int i = 3; i >= 0; --i)
    inner_directory = (inner_directory << 8) |
                      static_cast<unsigned char>(inner_bytes[inner_bytes.size() - 6 + i]);
  // 2,979 records of 3 entries, each naming `at` as the inner directory's place.
  const auto records = [&](std::uint64_t at) {
    return end_records(2979, 3, inner_bytes.size() - 22 - inner_directory, at);
  };
  test_support::PackageFiles files = {{"mods/inner.zip", inner_bytes}};
  for (std::int64_t i = 0; i < bench.range(0); ++i)
    files.push_back({"data/" + std::to_string(i) + ".bin", "level " + std::to_string(i)});
  files.push_back({"data/records.bin", records(0)});
  const auto write = [&] {
    test_support::ZipBuilder builder;
    for (const auto& [path, content] : files) {
      if (path.ends_with(".zip") || path.ends_with("records.bin"))
        builder.stored_file(path, content);
      else
        builder.file(path, content);
    }
    builder.write(folders.package);
  };
  write();
  // The inner ZIP comes first: where its directory lies does not move.
  const std::size_t inner_at = test_support::read_file(folders.package).find(inner_bytes);
  files.back().second = records(inner_at + inner_directory);
  write();
  const records::Release release = test_support::release_with_files(files);
  const engine::StageControl control =
      engine::operation_stage_control(*folders.data.engine, release);
  time_refusals(bench, control, release, folders.package, folders.staging,
                "Package is not a supported ZIP archive");
}
BENCHMARK(BM_StoredRecordsRefusal)
    ->ArgNames({"files"})
    ->Arg(140)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One central header of a stored ZIP's directory, as a hostile packer may
// write it: a name, an extra field of empty 4-byte fields, a comment.
std::string stored_central_header(std::size_t index, std::size_t name, std::size_t extra,
                                  std::size_t comment) {
  std::string header("PK\x01\x02", 4);
  header.append(24, '\0');
  append_le(header, name, 2);
  append_le(header, extra, 2);
  append_le(header, comment, 2);
  header.append(12, '\0');
  std::string named = "n" + std::to_string(index);
  named.resize(name, 'n');
  header += named;
  for (std::size_t i = 0; i + 4 <= extra; i += 4)
    header += std::string("\x99\x99\0\0", 4);
  header.append(extra % 4, 'x');
  header.append(comment, 'c');
  return header;
}

// Arguments: the headers of the stored ZIP's directory, the lengths of each
// one's name, extra field and comment, and the records naming the directory
// (none: a plain package).
void BM_StoredRecordsDirectoryRead(benchmark::State& bench) {
  RefusalFolders folders;
  if (!folders.made()) {
    bench.SkipWithError("cannot create folders");
    return;
  }
  const auto headers = static_cast<std::size_t>(bench.range(0));
  const auto records = static_cast<std::size_t>(bench.range(4));
  const std::string marker = "stored directory:";
  std::string first = marker;
  for (std::size_t i = 0; i < headers; ++i)
    first += stored_central_header(i, static_cast<std::size_t>(bench.range(1)),
                                   static_cast<std::size_t>(bench.range(2)),
                                   static_cast<std::size_t>(bench.range(3)));
  const std::uint64_t directory_size = first.size() - marker.size();
  // Each record names the whole directory, placed `at`.
  const auto records_naming = [&](std::uint64_t at) {
    return end_records(records, headers, directory_size, at);
  };
  const auto write = [&](std::uint64_t at) {
    test_support::ZipBuilder builder;
    builder.stored_file("mods/stored.bin", first);
    for (int i = 0; i < 10; ++i)
      builder.file("data/" + std::to_string(i) + ".bin", "level " + std::to_string(i));
    builder.stored_file("data/records.bin", records_naming(at));
    builder.write(folders.package);
  };
  write(0);
  {
    const std::string written = test_support::read_file(folders.package);
    write(written.find(marker) + marker.size());
  }
  first = std::string();

  double peak_growth_mib = 0;
  double slowest = 0;
  std::string answer;
  for (auto _ : bench) {
    ::malloc_trim(0);
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    auto archive = platform::ZipArchive::open_file(folders.package);
    if (!archive) {
      bench.SkipWithError(archive.error().c_str());
      return;
    }
    auto read = archive->read_directory(5000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = status_kib("VmHWM");
    answer = !read                                               ? read.error()
             : *read == platform::DirectoryRead::kTooManyEntries ? "too many entries"
                                                                 : "read";
    slowest = std::max(slowest, seconds);
    if (before >= 0 && peak >= before)
      peak_growth_mib = std::max(peak_growth_mib, (peak - before) / 1024.0);
  }
  bench.counters["peak_rss_growth_MiB"] = peak_growth_mib;
  bench.counters["slowest_ms"] = slowest * 1000;
  const bool answered =
      answer == "read" || answer == "Archive has several end of central directory records";
  bench.counters["within_goal"] =
      (answered && slowest < kGoalSeconds && peak_growth_mib < kGoalMiB) ? 1 : 0;
  bench.SetLabel(answer);
}
BENCHMARK(BM_StoredRecordsDirectoryRead)
    ->ArgNames({"headers", "name", "extra", "comment", "records"})
    ->Args({10, 8, 0, 0, 0})
    ->Args({4096, 0, 0, 65535, 1})
    ->Args({1, 8, 0, 0, 2900})
    ->Args({63, 0, 0, 65535, 1})
    ->Args({4, 0, 65532, 0, 1})
    ->Args({337, 0, 0, 12000, 1})
    ->Args({1, 8, 0, 0, 253})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
