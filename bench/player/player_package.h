// The package of the player's case, made once per run: about 1 GiB of game
// files in 320 files, half packed assets that do not compress (stored in the
// ZIP) and half data that deflates about 4:1, with its signed-inventory
// release, the ZIP, and the unpacked tree as an install leaves it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "records/feed_records.h"
#include "support/temp_dir.h"

namespace vantmoor::bench {

struct PlayerPackage {
  test_support::TempDir dir;
  std::filesystem::path zip;   // the package, if made
  std::filesystem::path tree;  // its files unpacked
  records::Release release;    // inventory, archive size and digest; no address yet
};

// `scale` (0..1] shrinks every file. Without `with_zip` only the tree and the
// inventory are made (the ZIP takes most of the time).
std::unique_ptr<PlayerPackage> make_player_package(double scale, bool with_zip);

// Bytes like game data: random 1 KiB blocks each repeated four times
// (deflates about 4:1), or, when `compressible` is false, random throughout.
std::string game_bytes(std::uint64_t size, std::uint64_t seed, bool compressible);

// Writes the files' dirty pages to disk and drops every cached page of every
// file below `folder` (or of the file itself), so the next read comes from
// the disk. Needs no privilege.
void drop_cached_pages(const std::filesystem::path& path);

// Runs a shell command; answers its wall time in seconds, aborts the run
// when it fails.
double run_shell(const std::string& command);

// Seconds since `start` on the steady clock.
double seconds_since(std::uint64_t start_ns);
std::uint64_t now_ns();

// Ends the run with "<what> failed: <message>" unless `result` succeeded, so
// that a failed step is never timed as a fast one.
template <typename AnyResult>
void require_success(const char* what, const AnyResult& result) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().c_str());
    std::abort();
  }
}

// The wall time in seconds of `call`, which answers a result; a failure ends
// the run as require_success does.
template <typename Call>
double time_call(const char* what, Call&& call) {
  const std::uint64_t start = now_ns();
  const auto result = call();
  const double seconds = seconds_since(start);
  require_success(what, result);
  return seconds;
}

}  // namespace vantmoor::bench
