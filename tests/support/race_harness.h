// What every race test shares: a hostile program of the same user, in a
// thread, that swaps a name the launcher uses for another entry (a link to a
// folder outside the data root, or an unsigned program) and back; the outside
// folder that link points to, checked byte for byte after each round; and the
// tally of the refusals the launcher answers while the swap goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "support/temp_dir.h"

namespace vantmoor::test_support {

// How long a race row repeats its operation. The rows count escapes, never
// time anything, so a busy machine runs fewer rounds but still a valid row.
inline constexpr std::chrono::seconds RACE_ROW_LENGTH{3};

// Every entry below `folder`, links not followed, by its relative name: a
// file's content, "<folder>" for a folder, "<link>" and its target for a link.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot snapshot_folder(const std::filesystem::path& folder);

// A folder outside the data root that a racer's link points to, holding bait
// a launcher that escaped would change. After a round it is compared with what
// it must keep; a change counts one escape and is undone, so that every later
// escape shows too.
class OutsideFolder {
 public:
  // `bait`: relative name to content, "<folder>" making a folder.
  explicit OutsideFolder(const FolderSnapshot& bait = {{"keep.txt", "outside file"}});

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return dir_ / relative;
  }

  // What the folder holds now is what it must keep.
  void keep_as_is();
  // Counts an escape when anything below the folder changed since, and puts
  // it back. True when it had changed.
  bool check_round();
  int escapes() const { return escapes_; }
  bool unchanged() const { return snapshot_folder(dir_.path()) == kept_; }

 private:
  TempDir dir_;
  FolderSnapshot kept_;
  int escapes_ = 0;
};

// The thread that swaps. Each swap is one atomic exchange of two names
// (renameat2 RENAME_EXCHANGE), so `path` always exists: the original or the
// replacement. Unpaced it swaps as fast as it can; paced, it leaves the
// replacement in place for `swapped_for` and the original for `back_for`, so
// that a launcher can pass its checks in one state and act in the other.
struct SwapPace {
  std::chrono::microseconds swapped_for{0};
  std::chrono::microseconds back_for{0};
};

class SwapRacer {
 public:
  using Pace = SwapPace;

  // Exchanges `path` with the existing `replacement`, on the same file system.
  SwapRacer(std::filesystem::path path, std::filesystem::path replacement, Pace pace = {});
  // Exchanges the folder `folder` with a link to `outside`, made beside it
  // under a name of its own and removed again at the end.
  static std::filesystem::path link_beside(const std::filesystem::path& folder,
                                           const std::filesystem::path& outside);
  ~SwapRacer();  // stops and puts the original back
  SwapRacer(const SwapRacer&) = delete;
  SwapRacer& operator=(const SwapRacer&) = delete;

  // Stops the thread; the original is under its name again afterwards.
  void stop();
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  bool exchange();
  void run();

  std::filesystem::path path_;
  std::filesystem::path replacement_;
  Pace pace_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> swaps_{0};
  bool swapped_ = false;  // owned by the thread until it is joined
  std::thread thread_;
};

// A racer that swaps `folder` for a link to `outside`; the link is its own.
class LinkSwapRacer {
 public:
  LinkSwapRacer(const std::filesystem::path& folder, const std::filesystem::path& outside,
                SwapRacer::Pace pace = {});
  ~LinkSwapRacer();
  LinkSwapRacer(const LinkSwapRacer&) = delete;
  LinkSwapRacer& operator=(const LinkSwapRacer&) = delete;

  void stop() { racer_.stop(); }
  std::uint64_t swaps() const { return racer_.swaps(); }

 private:
  std::filesystem::path link_;
  SwapRacer racer_;
};

// The thread that plants a hard link to `outside` (a file, on the same file
// system) at `path` and removes it again, over and over, until it is
// stopped: the name comes and goes around whatever the launcher does there.
// Only a link it planted itself is removed.
class HardLinkPlanter {
 public:
  HardLinkPlanter(std::filesystem::path path, std::filesystem::path outside);
  ~HardLinkPlanter();  // stops
  HardLinkPlanter(const HardLinkPlanter&) = delete;
  HardLinkPlanter& operator=(const HardLinkPlanter&) = delete;

  void stop();
  std::uint64_t plants() const { return plants_.load(); }

 private:
  void run();

  std::filesystem::path path_;
  std::filesystem::path outside_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> plants_{0};
  std::thread thread_;
};

// The refusals the rounds of a race row ended with. A round that met the
// swap is refused as a link met on the way (the link guard's message, of
// its own kind), or
// with one of the messages `also` the operation gives for what it found in
// the real place; any other refusal is unexpected, and the row checks that
// there is none.
class RaceRefusals {
 public:
  explicit RaceRefusals(std::vector<std::string> also = {}) : also_(std::move(also)) {}

  void add(const Failure& failure);
  // Adds the failure of a failed result; a success counts nothing.
  template <typename R>
  void add_if_failed(const R& result) {
    if (!result)
      add(result.failure());
  }
  int total() const;
  // The refusals that were neither of the two above, one line each; empty
  // when all were expected.
  std::string unexpected() const;
  // One line per message, for the row's printed summary.
  std::string summary() const;

 private:
  bool expected(const Failure& failure) const;

  std::vector<std::string> also_;
  std::map<std::string, int> by_text_;
  std::string unexpected_;
};

// Repeats `round` until the row's length has passed; the number of rounds.
template <typename Round>
int repeat_for_row(Round&& round, std::chrono::steady_clock::duration length = RACE_ROW_LENGTH) {
  int rounds = 0;
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    round();
    ++rounds;
  }
  return rounds;
}

}  // namespace vantmoor::test_support
