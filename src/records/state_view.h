// The records answered to the interface: the state view and its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/feed_records.h"
#include "records/settings.h"

namespace vantmoor::records {

// Values of GameView::status, in order of precedence.
inline constexpr const char* STATUS_RUNNING = "running";
inline constexpr const char* STATUS_UPDATE_AVAILABLE = "update-available";
inline constexpr const char* STATUS_INSTALLED = "installed";
inline constexpr const char* STATUS_NOT_INSTALLED = "not-installed";

// Values of DownloadProgress::phase.
inline constexpr const char* PHASE_DOWNLOADING = "downloading";
inline constexpr const char* PHASE_VERIFYING = "verifying";
inline constexpr const char* PHASE_EXTRACTING = "extracting";
inline constexpr const char* PHASE_COMPLETE = "complete";
inline constexpr const char* PHASE_FAILED = "failed";
inline constexpr const char* PHASE_CANCELLED = "cancelled";

// Fields in the order in which a row is written (listing first, id fifth).
struct GameView {
  std::optional<Listing> listing;
  std::uint64_t archiveSize = 0;
  std::uint64_t unpackedSize = 0;
  bool updateSkipped = false;
  std::string id;
  std::string title;
  std::optional<std::string> installedVersion;
  std::optional<std::string> installedDigest;
  std::optional<std::string> availableVersion;
  std::string status;
  std::string changelog;
  std::optional<std::string> protocol;
  bool canRollback = false;
  bool requiresDisc = false;
  bool localOnly = false;

  bool operator==(const GameView&) const = default;
};

struct DownloadProgress {
  std::string gameId;
  std::string phase;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string message;

  bool operator==(const DownloadProgress&) const = default;
};

struct StateView {
  Settings settings;
  std::vector<GameView> games;
  std::optional<DownloadProgress> download;
  std::string dataRoot;
  std::optional<std::string> lastCheck;
  std::optional<std::string> lastError;

  bool operator==(const StateView&) const = default;
};

}  // namespace vantmoor::records
