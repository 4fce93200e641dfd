/*
 * Gives state-changing operations their shared start, cancel test, progress and failure steps.
 * begin_operation turns a taken lock into a movable guard whose destructor releases it, so each
 * return path frees the lock. set_progress and record_install_failure write the same ui state,
 * each under its mutex.
 */
#include "engine/operation_guard.h"

#include <exception>
#include <string>
#include <utility>

#include "records/state_view.h"

namespace vantmoor::engine {

OperationGuard::OperationGuard(OperationLock& lock)
    : lock_(&lock), exceptions_at_start_(std::uncaught_exceptions()) {}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)),
      exceptions_at_start_(other.exceptions_at_start_) {}

OperationGuard::~OperationGuard() {
  // More exceptions in flight than at construction means an exception is ending this operation. A
  // guard built during unwinding (1 then, 1 now) does not poison the lock.
  if (lock_ != nullptr)
    lock_->release(std::uncaught_exceptions() > exceptions_at_start_);
}

Result<OperationGuard> begin_operation(Engine& engine) {
  switch (engine.operation().try_take()) {
    case OperationLock::Attempt::kBusy:
    case OperationLock::Attempt::kPoisoned:
      return Failure{std::string(OPERATION_BUSY_MESSAGE)};
    case OperationLock::Attempt::kTaken:
      break;
  }
  // The flag is read with the lock held: begin_launcher_update sets it under this same lock, so no
  // update can start between the test and the operation.
  OperationGuard guard(engine.operation());
  if (engine.launcher_update_running())
    return Failure{std::string(LAUNCHER_UPDATE_BUSY_MESSAGE)};  // the guard frees the lock
  return guard;
}

Result<void> check_cancelled(const Engine& engine) {
  if (engine.cancel_requested())
    return Failure::cancelled(std::string(DOWNLOAD_PAUSED_MESSAGE));
  return success();
}

void set_progress(Engine& engine, const records::Release& release, std::string_view phase,
                  std::uint64_t received, std::uint64_t total, std::string_view message) {
  records::DownloadProgress progress{
      .gameId = release.id,
      .phase = std::string(phase),
      .received = received,
      .total = total,
      .message = std::string(message),
  };
  auto ui = engine.ui().lock();
  ui->download = std::move(progress);
}

Failure record_install_failure(Engine& engine, Failure failure) {
  bool cancelled = failure.is_cancelled() || engine.cancel_requested();
  auto ui = engine.ui().lock();
  if (ui->download) {
    ui->download->phase = cancelled ? records::PHASE_CANCELLED : records::PHASE_FAILED;
    ui->download->message = failure.message;
  }
  ui->last_error = failure.message;
  return failure;
}

}  // namespace vantmoor::engine
