// Reading a full-size manifest and writing every release's stored form,
// side by side with a general-purpose JSON parser on the same bytes.
//
// Counters: bytes_per_second (from SetBytesProcessed) and mem_ratio, the heap
// the parsed result holds divided by the size of the document.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "records/record_io.h"

#ifdef VANTMOOR_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using vantmoor::records::Manifest;
using vantmoor::records::parse_manifest;
using vantmoor::records::stored_release_form;

// 100 games of 730 files make 73,000 file entries of about 114 bytes each, so raising either count
// soon passes 8 MiB.
constexpr int kGames = 100;
constexpr int kFilesPerGame = 730;  // keeps the document just under 8 MiB

// Not a hash of anything: 64 repeatable hex digits from a xorshift generator, four low bits per
// digit. The + 1 lets seed 0 start from 1, as xorshift never leaves 0.
std::string hex_digest(unsigned seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = kHex[x & 15];
  }
  return out;
}

// A pretty-free manifest like the distribution service publishes.
const std::string& manifest_document() {
  // Built once, on the first call, and shared from then on. The benchmarks fetch it before their
  // loops, so building it is not timed.
  static const std::string document = [] {
    std::string doc =
        R"({"schema":1,"channel":"stable","sequence":1042,"publishedAt":"2026-12-01T00:00:00Z",)"
        R"("expiresAt":"2027-01-01T00:00:00Z","games":[)";
    for (int g = 0; g < kGames; ++g) {
      if (g > 0)
        doc += ',';
      std::string id = "game" + std::to_string(g);
      std::string digest = hex_digest(static_cast<unsigned>(g));
      doc +=
          R"({"id":")" + id + R"(","title":"Game )" + std::to_string(g) + R"(","version":"1.4.)" +
          std::to_string(g) +
          R"(","protocol":"p2","archiveUrl":"https:\/\/distribution.example.test\/distribution\/stable\/files\/)" +
          digest + "/" + id + R"(.zip","archiveSha256":")" + digest +
          R"(","archiveSize":734003200,"unpackedSize":1468006400,"executable":"bin\/)" + id +
          R"(","files":[)";
      for (int f = 0; f < kFilesPerGame; ++f) {
        if (f > 0)
          doc += ',';
        // The factor 100000 exceeds kFilesPerGame, so no two files share a seed: file 12 of game 3
        // uses 300012, and its size is 1000 + 12 * 37 = 1444.
        doc += R"({"path":"data/f)" + std::to_string(f) + R"(.pak","sha256":")" +
               hex_digest(static_cast<unsigned>(g * 100000 + f)) + R"(","size":)" +
               std::to_string(1000 + f * 37) + "}";
      }
      doc += R"(],"changelog":"Fixes \u2014 and more.\nSee notes.","adapter":"native",)"
             R"("listing":{"earlyAccess":false,"description":"A game.","screenshots":[)"
             R"({"url":"https://distribution.example.test/media/a.png","alt":"A"}]}})";
    }
    doc += "]}";
    return doc;
  }();
  return document;
}

// Callers use only the difference between two readings, so what was already allocated, such as the
// document itself, cancels out.
std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// Reads `doc` as a manifest each iteration; reports bytes/s and the heap still
// held by the result relative to the document's size.
void measure_manifest_parse(benchmark::State& state, const std::string& doc) {
  double ratio = 0;
  for (auto _ : state) {
    std::size_t before = heap_in_use();
    auto manifest = parse_manifest(doc);
    // Read while manifest is still alive, so it counts what the result keeps and not what the
    // parser has already freed. Each iteration overwrites the ratio, and the last one is reported.
    ratio = static_cast<double>(heap_in_use() - before) / static_cast<double>(doc.size());
    if (!manifest.ok())
      state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["mem_ratio"] = ratio;
}

void BM_ParseManifest(benchmark::State& state) {
  const std::string& doc = manifest_document();
  measure_manifest_parse(state, doc);
  state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1 << 20);
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond);

// Times parsing and writing together. The throughput counts the bytes read, not those written, so
// it compares directly with BM_ParseManifest on the same document.
void BM_ParseManifestAndStoredForms(benchmark::State& state) {
  const std::string& doc = manifest_document();
  for (auto _ : state) {
    auto manifest = parse_manifest(doc);
    if (!manifest.ok()) {
      state.SkipWithError(manifest.error().c_str());
      break;
    }
    std::size_t written = 0;
    for (const auto& release : manifest->games)
      written += stored_release_form(release).size();
    // Using the total keeps the compiler from dropping the calls whose text is otherwise thrown
    // away.
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseManifestAndStoredForms)->Unit(benchmark::kMillisecond);

// Parses once, outside the timed loop, so that only the writing is measured.
void BM_StoredFormsOnly(benchmark::State& state) {
  const std::string& doc = manifest_document();
  auto manifest = parse_manifest(doc);
  std::size_t written = 0;
  for (auto _ : state) {
    // Reset each time, so after the loop it holds the bytes of a single pass, which the
    // multiplication by the iterations below relies on.
    written = 0;
    for (const auto& release : manifest->games)
      written += stored_release_form(release).size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_StoredFormsOnly)->Unit(benchmark::kMillisecond);

// The worst case for memory: releases in their shortest array form, each
// holding as many empty file-name texts as fit, so that fixed-size records
// and list growth dominate.
void BM_ParseDenseMinimalRecords(benchmark::State& state) {
  static const std::string doc = [] {
    std::string d = R"([1,"c",1,"a","b",[)";
    const std::size_t limit = 8u << 20;
    // Stopping 64 bytes short of 8 MiB leaves room for the brackets that close the last release
    // and the document.
    while (d.size() < limit - 64) {
      d += R"(["","","","","","",0,0,"",[],"","",null,false,["","","",0,"",[],[)";
      // The first text has no comma before it, so a full list of 1,000 takes 2 + 999 * 3 = 2,999
      // bytes. The size check cuts the last release's list short.
      for (int i = 0; i < 1000 && d.size() < limit - 64; ++i)
        d += i ? R"(,"")" : R"("")";
      d += "]]],";
    }
    // Takes off the comma after the last release, which JSON does not allow, before the list and
    // the document are closed.
    d.pop_back();
    d += "]]";
    return d;
  }();
  measure_manifest_parse(state, doc);
}
BENCHMARK(BM_ParseDenseMinimalRecords)->Unit(benchmark::kMillisecond);

#ifdef VANTMOOR_HAVE_NLOHMANN
// Measures as measure_manifest_parse does, with the heap read while the parsed tree is alive.
// There is no result to check, because this parse call throws on malformed input.
void BM_NlohmannParseManifest(benchmark::State& state) {
  const std::string& doc = manifest_document();
  double ratio = 0;
  for (auto _ : state) {
    std::size_t before = heap_in_use();
    auto json = nlohmann::json::parse(doc);
    ratio = static_cast<double>(heap_in_use() - before) / static_cast<double>(doc.size());
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["mem_ratio"] = ratio;
}
BENCHMARK(BM_NlohmannParseManifest)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
