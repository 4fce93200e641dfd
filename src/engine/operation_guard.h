// What every state-changing engine operation shares: the operation guard
// (one operation at a time, a second refused at once, never queued; none
// while a launcher update runs), the cancel test and the progress record.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

inline constexpr std::string_view OPERATION_BUSY_MESSAGE =
    "Another launcher operation is in progress";
inline constexpr std::string_view LAUNCHER_UPDATE_BUSY_MESSAGE =
    "Wait for the launcher update to finish";
inline constexpr std::string_view DOWNLOAD_PAUSED_MESSAGE =
    "Download paused. Resume to continue from the saved bytes.";

// The progress lines, in the order a successful installation writes them.
inline constexpr std::string_view PROGRESS_DOWNLOADING = "Downloading approved package";
inline constexpr std::string_view PROGRESS_RESUMING = "Resuming package download";
inline constexpr std::string_view PROGRESS_VERIFYING = "Verifying the signed package hash";
inline constexpr std::string_view PROGRESS_EXTRACTING =
    "Extracting and checking every approved file";
inline constexpr std::string_view PROGRESS_FILE_VERIFIED = "Verifying extracted files";
inline constexpr std::string_view PROGRESS_INSTALL_COMPLETE = "Installation complete";
inline constexpr std::string_view PROGRESS_REPAIR_COMPLETE =
    "Installed files repaired and verified";

// Proof that the caller holds the engine's operation lock. Keep it until the
// operation returns; its destruction frees the lock on every path. Leaving
// by an exception poisons the lock, so that every later begin_operation is
// refused for the rest of the process.
class [[nodiscard]] OperationGuard {
 public:
  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  ~OperationGuard();

 private:
  friend Result<OperationGuard> begin_operation(Engine& engine);
  explicit OperationGuard(OperationLock& lock);

  OperationLock* lock_;
  int exceptions_at_start_;
};

// Takes the operation lock without waiting. Held or poisoned lock:
// OPERATION_BUSY_MESSAGE; a launcher update running: LAUNCHER_UPDATE_BUSY_MESSAGE
// (a held lock wins). A refusal changes nothing.
Result<OperationGuard> begin_operation(Engine& engine);

// A cancellation with DOWNLOAD_PAUSED_MESSAGE while a cancel request is set.
// Only reads the flag.
Result<void> check_cancelled(const Engine& engine);

// Replaces the whole progress record under the ui mutex; cannot fail. The
// release's id becomes the record's gameId.
void set_progress(Engine& engine, const records::Release& release, std::string_view phase,
                  std::uint64_t received, std::uint64_t total, std::string_view message);

// The failure rule of an installation, for a message out of its pipeline: a
// present progress record (of whatever game) turns "cancelled" for a
// cancellation or while a cancel request is set, and "failed" otherwise, with the message, keeping
// gameId, received and total; last_error becomes the message. Returns the failure.
Failure record_install_failure(Engine& engine, Failure failure);

}  // namespace vantmoor::engine
