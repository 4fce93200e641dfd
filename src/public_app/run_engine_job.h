// Runs one engine operation on the engine's worker pool and hands its result
// to a continuation there; the calling thread (the shell's main thread) never
// waits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace vantmoor::app {

// What a command job yields: the reply's JSON text, or the engine's message.
using JobResult = engine::EngineResult<std::string>;
using EngineJob = std::function<JobResult(engine::Engine&)>;

// Queues `job` with its own reference to the engine on the engine's worker
// pool, then runs `done` with its result on the same worker. A job that
// throws instead of returning is caught at this boundary and becomes the
// message "task <n> panicked with message \"<text>\"" (or "task <n>
// panicked" without text); the process goes on. Returns at once; an engine
// without a worker pool gives "task <n> was cancelled".
void run_engine_job(std::shared_ptr<engine::Engine> engine, EngineJob job,
                    std::function<void(JobResult)> done);

}  // namespace vantmoor::app
