// The SHA-256 and size of a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/cancel_token.h"
#include "common/result.h"
#include "platform/sha256.h"

namespace vantmoor::platform {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
};

inline constexpr std::size_t FILE_HASH_BUFFER_SIZE = 1048576;

// Hashes a regular file in 1 MiB blocks. A final symbolic link is not followed
// and a FIFO, socket or device is refused rather than opened for reading, so a
// planted pipe cannot stall the caller. A file below a registered data root
// is opened beneath it (race_free_open.h): a link met anywhere on the way
// gives the link guard's message alone. Other failures: "Cannot read file: "
// (open) or "Cannot verify file: " (read) followed by the system's error text.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

// Feeds the whole file to `hasher`, with the checks and failures of
// sha256_file, and answers the number of bytes fed. `cancel` is read before
// every block; when set, the answer is a cancellation. After a failure the
// hasher holds part of the file and is of no use.
Result<std::uint64_t> hash_file_into(const std::filesystem::path& path, Sha256& hasher,
                                     const CancelToken& cancel);

// Feeds the file open as `fd` to `hasher` from its first byte, reading by
// offset (the descriptor's position is left alone), in 1 MiB blocks, and
// answers the number of bytes fed. `cancel` is read before every block. A
// failed read gives the system's error text alone.
Result<std::uint64_t> hash_descriptor_into(int fd, Sha256& hasher, const CancelToken& cancel);

}  // namespace vantmoor::platform
