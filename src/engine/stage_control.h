// StageControl: what a long stage (package download, extraction, version
// folder verification, an installer download) may use of the operation that
// runs it, instead of the whole engine: a cancel token it polls, a sink for
// its progress lines, and the worker pool for its helper work.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/cancel_token.h"
#include "common/result.h"
#include "platform/worker_pool.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

class Engine;

// Receives one progress line: the phase, bytes done and due in it, and the
// line shown under the progress bar. Called on the stage's own thread.
using ProgressSink = std::function<void(std::string_view phase, std::uint64_t received,
                                        std::uint64_t total, std::string_view message)>;

class StageControl {
 public:
  // `workers` must outlive the control. An empty sink drops every line.
  StageControl(CancelToken cancel, ProgressSink progress, platform::WorkerPool& workers)
      : cancel_(std::move(cancel)), progress_(std::move(progress)), workers_(&workers) {}

  const CancelToken& cancel() const { return cancel_; }
  // The pause message, as a cancellation: how a stage ends on a cancel.
  static Failure cancellation();
  // cancellation() while the token is set.
  Result<void> check_cancelled() const;
  void report(std::string_view phase, std::uint64_t received, std::uint64_t total,
              std::string_view message) const {
    if (progress_)
      progress_(phase, received, total, message);
  }
  platform::WorkerPool& workers() const { return *workers_; }

 private:
  CancelToken cancel_;
  ProgressSink progress_;
  platform::WorkerPool* workers_;
};

// The control of an installation or repair stage for `release`: the engine's
// cancel request, its progress record (set_progress with the release's id)
// and its worker pool. The engine must outlive the control.
StageControl operation_stage_control(Engine& engine, const records::Release& release);

// The control of a verification the user cannot cancel and that shows no
// progress: never cancelled, no sink, the engine's worker pool.
StageControl verification_stage_control(const Engine& engine);

}  // namespace vantmoor::engine
