// libsodium must be initialised once before use; every wrapper calls this.
#pragma once

namespace vantmoor::security {

void ensure_sodium();

}  // namespace vantmoor::security
