// What the launcher remembers between runs: the body of state.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/feed_records.h"
#include "records/settings.h"

namespace vantmoor::records {

// The installed versions of one game.
struct Installed {
  std::optional<Release> current;
  std::optional<Release> previous;
  std::optional<std::string> skippedDigest;

  bool operator==(const Installed&) const = default;
};

// std::string orders keys as unsigned bytes, the order in which maps are written.
struct PersistentState {
  Settings settings;
  std::map<std::string, Installed> installed;
  std::map<std::string, std::uint64_t> highestSequences;
  std::optional<std::string> discSha256;
  std::optional<std::uint64_t> discSize;

  bool operator==(const PersistentState&) const = default;
};

}  // namespace vantmoor::records
