/*
 * Keeps a folder and a link beside it trading names from a thread. The constructor makes the link
 * before the thread starts; stop() joins the thread and only then reads `swapped_` to undo an odd
 * exchange.
 */
#include "support/link_swap_racer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace vantmoor::test_support {

LinkSwapRacer::LinkSwapRacer(std::filesystem::path folder, std::filesystem::path outside)
    : folder_(std::move(folder)) {
  link_ = folder_.parent_path() / (folder_.filename().string() + ".racer-link");
  std::filesystem::create_directory_symlink(outside, link_);
  thread_ = std::thread([this] { run(); });
}

LinkSwapRacer::~LinkSwapRacer() {
  stop();
  std::error_code ignored;
  // After stop() this name holds the link again, so the link goes and its target stays.
  std::filesystem::remove(link_, ignored);
}

void LinkSwapRacer::stop() {
  if (!thread_.joinable())
    return;
  // Relaxed loads suffice for this flag, since join() orders the rest.
  stopping_ = true;
  thread_.join();
  // An odd number of exchanges leaves the link under the folder's name.
  if (swapped_ &&
      ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
    std::cerr << "LinkSwapRacer: cannot put " << folder_ << " back\n";
    std::abort();
  }
  swapped_ = false;
}

void LinkSwapRacer::run() {
  while (!stopping_.load(std::memory_order_relaxed)) {
    if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) {
      swapped_ = !swapped_;
      swaps_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace vantmoor::test_support
