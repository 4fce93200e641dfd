// Runs one engine operation on the blocking pool and hands its result to a
// continuation there; the calling thread (the shell's main thread) never waits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "public_app/job_pool.h"

namespace vantmoor::app {

// What a command job yields: the reply's JSON text, or the engine's message.
using JobResult = engine::EngineResult<std::string>;
using EngineJob = std::function<JobResult(engine::Engine&)>;

// Runs `job` with its own reference to the engine on `pool`, then `done` with
// its result on the same pool thread. A job that throws instead of returning
// is caught at this boundary and becomes the message "task <n> panicked with
// message \"<text>\"" (or "task <n> panicked" without text); the process goes
// on. A job that cannot be started gives "task <n> was cancelled".
void run_engine_job(JobPool& pool, std::shared_ptr<engine::Engine> engine, EngineJob job,
                    std::function<void(JobResult)> done);

}  // namespace vantmoor::app
