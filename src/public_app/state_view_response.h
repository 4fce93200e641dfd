// The state view as the page receives it: one compact JSON object with the
// six keys settings, games, download, dataRoot, lastCheck and lastError, in
// that order, each always present.
#pragma once

#include <string>

#include "common/result.h"
#include "records/state_view.h"

namespace vantmoor::app {

// Cannot fail today (the writers only append to memory); a writer failure
// would be "JSON error: " and its text.
Result<std::string> state_view_response(const records::StateView& view);

}  // namespace vantmoor::app
