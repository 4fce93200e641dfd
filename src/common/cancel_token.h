// CancelToken: how long work learns that its caller wants it to stop. The
// work polls it between steps (chunks, entries, waits); a token never stops
// anything by itself. Cheap to copy; every copy asks the same source.
#pragma once

#include <functional>
#include <utility>

namespace vantmoor {

class CancelToken {
 public:
  // A token that is never set.
  CancelToken() = default;
  // Set whenever `probe` answers true. Work may call the probe from several
  // threads at once (helpers of one stage), as often as it likes.
  explicit CancelToken(std::function<bool()> probe) : probe_(std::move(probe)) {}

  bool requested() const { return probe_ && probe_(); }

 private:
  std::function<bool()> probe_;
};

}  // namespace vantmoor
