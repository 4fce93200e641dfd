/*
 * Ties a stage to the engine through callbacks that ask and inform it live, or leaves both out for
 * a verification, and turns a requested cancel into a failure.
 */
#include "engine/stage_control.h"

#include <cassert>
#include <string>

#include "engine/engine.h"
#include "engine/operation_guard.h"

namespace vantmoor::engine {

Failure StageControl::cancellation() {
  return Failure::cancelled(std::string(DOWNLOAD_PAUSED_MESSAGE));
}

Result<void> StageControl::check_cancelled() const {
  if (cancel_.requested())
    return cancellation();
  return success();
}

StageControl operation_stage_control(Engine& engine, const records::Release& release) {
  assert(engine.services().workers);
  // Both callbacks hold references, so `release` must outlive the control as well. Each poll asks
  // the engine anew, so a cancel requested after this call still reaches the stage.
  return StageControl(
      CancelToken([&engine] { return engine.cancel_requested(); }),
      [&engine, &release](std::string_view phase, std::uint64_t received, std::uint64_t total,
                          std::string_view message) {
        set_progress(engine, release, phase, received, total, message);
      },
      *engine.services().workers);
}

StageControl verification_stage_control(const Engine& engine) {
  assert(engine.services().workers);
  return StageControl(CancelToken(), ProgressSink(), *engine.services().workers);
}

}  // namespace vantmoor::engine
