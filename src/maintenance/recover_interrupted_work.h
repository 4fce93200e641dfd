// Settling, at every engine open, what an interrupted operation left in the
// game folders: a set-aside versions folder of an uninstallation, the
// set-aside damaged folder of a repair and staging folders of installs and
// repairs. Completes what passed its point of no return, undoes the rest.
#pragma once

#include "common/result.h"
#include "engine/engine.h"

namespace vantmoor::maintenance {

// For every folder in games (in listing order): its .uninstall-versions goes
// back or away (by the installed record), then in its versions folder every
// ".repair-<digest>" is moved back or deleted and every ".stage-*" deleted.
// Nothing else is touched. The first failure ends the recovery with its
// message; what was settled stays settled. Runs before the engine is shared.
engine::EngineResult<void> recover_interrupted_work(engine::Engine& engine);

}  // namespace vantmoor::maintenance
