// verify_envelope on a feed document just under the 8 MiB limit, next to the
// bare cryptographic work (Base64 decoding and the signature check alone) so
// the cost of reading the manifest and applying its rules shows as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "records/feed_records.h"
#include "security/crypto_base64.h"
#include "security/crypto_ed25519.h"
#include "security/envelope_verification.h"
#include "security/limits.h"
#include "support/test_signing.h"

namespace {

using namespace vantmoor;

const security::TrustPolicy kPolicy{"https://dist.bench"};

// 100 releases whose file inventories fill the document to about 8 MiB.
const test_support::SignedFeed& large_feed() {
  static const test_support::SignedFeed feed = [] {
    std::vector<records::Release> games;
    for (int i = 0; i < 100; ++i) {
      games.push_back(
          test_support::test_release("game-" + std::to_string(i), kPolicy.distribution_origin));
    }
    // Base64 makes 4 bytes of 3: stop adding files near 6 MiB of payload.
    const std::size_t payload_budget = security::MANIFEST_SIZE_LIMIT / 4 * 3 - 4096;
    std::size_t payload_size =
        test_support::manifest_json(test_support::test_manifest(games)).size();
    for (int n = 0;; ++n) {
      records::Release& release = games[n % games.size()];
      records::ReleaseFile file{"data/chunk-" + std::to_string(n) + ".bin", std::string(64, 'f'),
                                1};
      std::size_t entry_size = 100 + file.path.size();
      if (payload_size + entry_size > payload_budget)
        break;
      payload_size += entry_size;
      release.files.push_back(file);
      release.unpackedSize += 1;
    }
    return test_support::sign_manifest(test_support::test_manifest(games));
  }();
  return feed;
}

void BM_VerifyEnvelope(benchmark::State& state) {
  const auto& feed = large_feed();
  const auto key = test_support::make_test_key();
  platform::FixedClock clock(std::chrono::sys_days{std::chrono::year{2027} / 6 / 1});
  for (auto _ : state) {
    auto manifest =
        security::verify_envelope(feed.document, key.public_key, {"stable", true}, clock, kPolicy);
    if (!manifest)
      state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.document.size()));
  state.counters["document_MiB"] = static_cast<double>(feed.document.size()) / (1 << 20);
}
BENCHMARK(BM_VerifyEnvelope)->Unit(benchmark::kMillisecond);

// The floor: decoding both fields and checking the signature, nothing read.
void BM_SignatureOnly(benchmark::State& state) {
  const auto& feed = large_feed();
  const auto key = test_support::make_test_key();
  const std::string_view doc = feed.document;
  const std::size_t payload_start = doc.find(':') + 2;
  const std::size_t payload_end = doc.find('"', payload_start);
  const std::size_t signature_start = doc.find(':', payload_end) + 2;
  const std::string_view payload_text = doc.substr(payload_start, payload_end - payload_start);
  const std::string_view signature_text = doc.substr(signature_start, 88);
  for (auto _ : state) {
    auto payload = security::decode_base64(payload_text);
    auto signature = security::decode_base64(signature_text);
    bool ok =
        payload && signature && security::verify_ed25519(key.public_key, *signature, *payload);
    if (!ok)
      state.SkipWithError("signature check failed");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.document.size()));
}
BENCHMARK(BM_SignatureOnly)->Unit(benchmark::kMillisecond);

}  // namespace
