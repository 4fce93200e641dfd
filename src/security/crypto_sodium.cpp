#include "security/crypto_sodium.h"

#include <sodium.h>

#include <cstdlib>

namespace vantmoor::security {

void ensure_sodium() {
  // Thread-safe once; sodium_init fails only when no random source exists,
  // and nothing here is safe without one.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    std::abort();
}

}  // namespace vantmoor::security
