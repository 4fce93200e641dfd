#include "engine/repaired_version_swap.h"

namespace vantmoor::engine {

// Placeholder until the repair lands: refuses, leaving the damaged folder and
// the staged copy as they are (the next open removes the staging folder).
Result<void> install_repaired_version(Engine&, const records::Release&,
                                      const std::filesystem::path&, const std::filesystem::path&,
                                      const std::filesystem::path&) {
  return Failure{"Repair is not available in this launcher yet"};
}

}  // namespace vantmoor::engine
