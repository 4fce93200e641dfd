/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for bytes in memory and for files read
 * in pieces. Both paths feed a hasher with update and take lower-case hexadecimal text from
 * finish_hex, which ends the computation. A file is opened first and checked through its
 * descriptor, so the type test and the hashing concern the same file even if the path is replaced
 * meanwhile.
 */
#include "platform/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system_error.h"

namespace vantmoor::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Allocation failure of a few bytes is not a state this program recovers from.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    std::abort();
}

// Defaulted here, where State is complete, as unique_ptr needs that to delete it. A moved-from
// object has no state left: only destroy it or assign to it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0)
    EVP_DigestUpdate(state_->context, data, size);
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  // The high four bits go first: 0xa7 gives "a", then "7". The 32 bytes of a SHA-256 digest thus
  // become 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish_hex();
}

namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int fd;
  do {
    // A symbolic link as the final component fails the open instead of being followed.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return Failure{"Cannot read file: " + last_system_error_text()};
  ScopedFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return Failure{"Cannot read file: " + last_system_error_text()};
  if (S_ISDIR(info.st_mode))
    return Failure{"Cannot read file: " + system_error_text(EISDIR)};
  if (!S_ISREG(info.st_mode))
    return Failure{"Cannot read file: " + system_error_text(EINVAL)};
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<char> buffer(FILE_HASH_BUFFER_SIZE, 0);
  Sha256 hasher;
  FileDigest digest;
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Failure{"Cannot verify file: " + last_system_error_text()};
    }
    if (n == 0)
      break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    // Counts the bytes hashed, not the size fstat reported, so size and digest agree even if the
    // file grows during the read.
    digest.size += static_cast<std::uint64_t>(n);
  }
  digest.sha256 = hasher.finish_hex();
  return digest;
}

}  // namespace vantmoor::platform
