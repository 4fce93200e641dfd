// A hostile program of the same user, in a thread: it swaps a folder on a
// path the launcher uses for a link to a folder outside the data root and
// back, as fast as it can, until it is stopped. Each swap is one atomic
// exchange of two names, so the path always exists: it is either the real
// folder or the link.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace vantmoor::test_support {

class LinkSwapRacer {
 public:
  // `folder` must exist; `outside` is where the link points. The link is
  // made beside `folder` under a name of its own.
  LinkSwapRacer(std::filesystem::path folder, std::filesystem::path outside);
  ~LinkSwapRacer();  // stops the thread and puts the real folder back
  LinkSwapRacer(const LinkSwapRacer&) = delete;
  LinkSwapRacer& operator=(const LinkSwapRacer&) = delete;

  void stop();
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  void run();

  std::filesystem::path folder_;
  std::filesystem::path link_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> swaps_{0};
  bool swapped_ = false;  // owned by the thread until it is joined
  std::thread thread_;
};

}  // namespace vantmoor::test_support
