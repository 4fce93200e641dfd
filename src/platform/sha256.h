// SHA-256 over memory and over files on disk, as 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantmoor::platform {

// Incremental SHA-256 (OpenSSL, which uses the CPU's SHA instructions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the hasher must not be fed afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

inline constexpr std::size_t FILE_HASH_BUFFER_SIZE = 1048576;

// Hashes a regular file in 1 MiB blocks. A final symbolic link is not followed
// and a FIFO, socket or device is refused rather than opened for reading, so a
// planted pipe cannot stall the caller. Failures: "Cannot read file: " (open)
// or "Cannot verify file: " (read) followed by the system's error text.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

}  // namespace vantmoor::platform
