/*
 * Builds the package on disk and supplies what surrounds a timed step: cache dropping, a steady
 * clock and shell runs. make_player_package generates each file from its index and feeds the same
 * bytes to the tree, the optional ZIP and the release, so the three agree. The archive's digest
 * and size can enter the release only once the ZIP is written.
 */
#include "player/player_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/fs/file_digest.h"
#include "support/package_fixture.h"
#include "support/zip_builder.h"

namespace vantmoor::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 320;
constexpr std::uint64_t kFileSize = 3355443;  // 320 files: about 1 GiB

// The fsync must come first, because POSIX_FADV_DONTNEED leaves dirty pages in the cache; a length
// of 0 means up to the end of the file. O_NOFOLLOW makes open fail on a symbolic link, which is
// then left alone.
void drop_file_pages(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

std::string game_bytes(std::uint64_t size, std::uint64_t seed, bool compressible) {
  std::string bytes(size, '\0');
  // The same seed gives the same bytes on every run. The multiplier is odd, so different seeds
  // start from different states modulo 2^64.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  if (!compressible) {
    // Copies whole 8-byte words only, which keeps the last copy inside the string.
    for (std::uint64_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t value = next();
      std::copy_n(reinterpret_cast<const char*>(&value), 8, bytes.data() + i);
    }
    return bytes;
  }
  for (std::uint64_t block = 0; block < size; block += 4096) {
    char random[1024];
    // Takes the top byte of the state, since the low bits of a generator modulo 2^64 repeat after
    // short periods.
    for (char& c : random)
      c = static_cast<char>(next() >> 56);
    // Byte 1500 of a block is random[476], as 1500 - 1024 = 476; the min cuts the last block off
    // at size.
    for (std::uint64_t i = block; i < std::min(size, block + 4096); ++i)
      bytes[i] = random[(i - block) % 1024];
  }
  return bytes;
}

std::unique_ptr<PlayerPackage> make_player_package(double scale, bool with_zip) {
  auto package = std::make_unique<PlayerPackage>();
  package->zip = package->dir / "package.zip";
  package->tree = package->dir / "tree";
  // The fraction is dropped: scale 0.1 gives 335544 bytes per file.
  const auto size = static_cast<std::uint64_t>(static_cast<double>(kFileSize) * scale);
  test_support::PackageFiles files;
  test_support::ZipBuilder zip;
  for (int i = 0; i < kFiles; ++i) {
    const bool compressible = i % 2 == 1;
    // Forty files share a folder, so file 41 is data/pack1/file41.dat and the 320 files fill pack0
    // to pack7.
    std::string name = i == 0 ? "game.exe"
                              : "data/pack" + std::to_string(i / 40) + "/file" + std::to_string(i) +
                                    (compressible ? ".dat" : ".pak");
    std::string bytes = game_bytes(size, static_cast<std::uint64_t>(i), compressible);
    test_support::write_file(package->tree / name, bytes);
    if (with_zip && compressible)
      zip.file(name, bytes);
    else if (with_zip)
      zip.stored_file(name, bytes);
    // Moving has to come last, after the tree and the ZIP have read name and bytes.
    files.emplace_back(std::move(name), std::move(bytes));
  }
  package->release = test_support::release_with_files(files, "bench");
  // The release is built by now, so the uncompressed contents held here are freed before the
  // archive is written and hashed.
  files.clear();
  if (!with_zip)
    return package;
  zip.write(package->zip);
  auto digest = platform::sha256_file(package->zip);
  require_success("package digest", digest);
  package->release.archiveSha256 = digest->sha256;
  package->release.archiveSize = digest->size;
  return package;
}

void drop_cached_pages(const fs::path& path) {
  if (!fs::is_directory(path)) {
    drop_file_pages(path);
    return;
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
    if (entry.is_regular_file())
      drop_file_pages(entry.path());
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

double seconds_since(std::uint64_t start_ns) {
  return static_cast<double>(now_ns() - start_ns) / 1e9;
}

double run_shell(const std::string& command) {
  const std::uint64_t start = now_ns();
  // Also nonzero when no shell could be started. The time answered includes starting the shell.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
  return seconds_since(start);
}

}  // namespace vantmoor::bench
