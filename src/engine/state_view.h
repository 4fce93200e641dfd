// What the launcher looks like right now, for the interface: settings, one
// row per visible game, progress, data folder, last check and last error.
#pragma once

#include "engine/engine.h"
#include "records/state_view.h"

namespace vantmoor::engine {

// Read-only: takes no operation guard, changes nothing, writes no file, and
// may run at any time, also beside a running operation. The rows are the
// games of a catalog still in force (its expiry strictly after now) plus the
// installed games outside it whose current record passes its approval check,
// in ascending byte order of the identifier. A running-detection failure for
// any row is the only message.
//
// Locks: the state mutex for one copy of the persistent state, then the ui
// mutex for a copy of what the view shows of it, never both and never while
// approval records are read and verified or processes listed. One process
// snapshot serves every row; approval verdicts are reused while a record's
// bytes stay the same (engine/approval_verdicts.h).
EngineResult<records::StateView> build_state_view(Engine& engine);

}  // namespace vantmoor::engine
