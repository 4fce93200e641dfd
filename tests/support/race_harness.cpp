/*
 * Runs threads that keep changing what a path names while a test works on it, and judges what came
 * of it. The swapping side remembers whether the two names are exchanged at the moment, so that
 * stopping can restore them; the outside folder is judged by comparing snapshots taken before and
 * after a round. Failures are counted by message and sorted into expected and unexpected. A thread
 * is joined before its state is read or its names are tidied up.
 */
#include "support/race_harness.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "storage/data_root_layout.h"

namespace vantmoor::test_support {

namespace fs = std::filesystem;

FolderSnapshot snapshot_folder(const fs::path& folder) {
  FolderSnapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // Links are tested first because is_directory() follows them and would record a link to a
    // folder as a folder.
    if (entry.is_symlink())
      entries[name] = "<link>" + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = read_file(entry.path());
  }
  return entries;
}

namespace {

void fill(const fs::path& folder, const FolderSnapshot& content) {
  // The map is sorted, so a folder such as "a" comes before "a/b" and exists by the time its
  // contents are made.
  for (const auto& [name, bytes] : content) {
    if (bytes == "<folder>")
      fs::create_directories(folder / name);
    else if (bytes.starts_with("<link>"))
      fs::create_symlink(bytes.substr(6), folder / name);
    else
      write_file(folder / name, bytes);
  }
}

}  // namespace

// --- OutsideFolder ---

OutsideFolder::OutsideFolder(const FolderSnapshot& bait) {
  fill(dir_.path(), bait);
  keep_as_is();
}

void OutsideFolder::keep_as_is() {
  kept_ = snapshot_folder(dir_.path());
}

bool OutsideFolder::check_round() {
  if (snapshot_folder(dir_.path()) == kept_)
    return false;
  ++escapes_;
  // Only the entries go, not the folder itself, so a racer's link to it still leads somewhere.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    fs::remove_all(entry.path());
  fill(dir_.path(), kept_);
  return true;
}

// --- SwapRacer ---

SwapRacer::SwapRacer(fs::path path, fs::path replacement, Pace pace)
    : path_(std::move(path)), replacement_(std::move(replacement)), pace_(pace) {
  thread_ = std::thread([this] { run(); });
}

SwapRacer::~SwapRacer() {
  stop();
}

fs::path SwapRacer::link_beside(const fs::path& folder, const fs::path& outside) {
  // For "/data/game" the link is "/data/game.racer-link": a sibling, since a rename cannot cross
  // file systems.
  const fs::path link = folder.parent_path() / (folder.filename().string() + ".racer-link");
  fs::create_directory_symlink(outside, link);
  return link;
}

bool SwapRacer::exchange() {
  return ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, replacement_.c_str(), RENAME_EXCHANGE) == 0;
}

void SwapRacer::stop() {
  // Makes a second call, such as the destructor's after an explicit stop(), do nothing.
  if (!thread_.joinable())
    return;
  stopping_ = true;
  // Only after the join may this thread read swapped_, which is not atomic. After 7 exchanges it
  // is true and one more restores the original; swaps() still says 7.
  thread_.join();
  // An odd number of exchanges leaves the replacement under the path's name.
  if (swapped_ && !exchange()) {
    std::cerr << "SwapRacer: cannot put " << path_ << " back\n";
    std::abort();
  }
  swapped_ = false;
}

namespace {

// Busy-waits: a sleep would round the short paces up to the scheduler's tick.
void hold_for(std::chrono::microseconds length) {
  if (length.count() == 0)
    return;
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace

void SwapRacer::run() {
  while (!stopping_.load(std::memory_order_relaxed)) {
    // A failed exchange changes neither name, so swapped_ stays as it is and the loop tries again
    // at once.
    if (!exchange())
      continue;
    swapped_ = !swapped_;
    swaps_.fetch_add(1, std::memory_order_relaxed);
    // swapped_ has just been flipped, so it tells which state begins now. The hold does not look
    // at stopping_, so stop() may wait one hold out.
    hold_for(swapped_ ? pace_.swapped_for : pace_.back_for);
  }
}

// --- LinkSwapRacer ---

LinkSwapRacer::LinkSwapRacer(const fs::path& folder, const fs::path& outside, SwapRacer::Pace pace)
    : link_(SwapRacer::link_beside(folder, outside)), racer_(folder, link_, pace) {}

LinkSwapRacer::~LinkSwapRacer() {
  // The racer must stop first: until the names are back, link_ may be the name of the real folder.
  racer_.stop();
  std::error_code ignored;
  fs::remove(link_, ignored);
}

// --- HardLinkPlanter ---

HardLinkPlanter::HardLinkPlanter(fs::path path, fs::path outside)
    : path_(std::move(path)), outside_(std::move(outside)), thread_([this] { run(); }) {}

HardLinkPlanter::~HardLinkPlanter() {
  stop();
}

void HardLinkPlanter::stop() {
  stopping_ = true;
  if (thread_.joinable())
    thread_.join();
}

void HardLinkPlanter::run() {
  while (!stopping_.load()) {
    // link() never replaces an existing entry; while the name is taken it fails and the loop
    // retries without counting.
    if (::link(outside_.c_str(), path_.c_str()) == 0) {
      ++plants_;
      ::unlink(path_.c_str());
    }
  }
}

// --- RaceRefusals ---

bool RaceRefusals::expected(const Failure& failure) const {
  // The link guard's text must come with its own kind of failure; with another kind it is
  // unexpected, even if also_ lists that text.
  if (failure.message == storage::LINK_REFUSED_MESSAGE)
    return failure.is_link_refused();
  return std::find(also_.begin(), also_.end(), failure.message) != also_.end();
}

void RaceRefusals::add(const Failure& failure) {
  ++by_text_[failure.message];
  if (!expected(failure))
    unexpected_ += "\n  " + failure.message;
}

std::string RaceRefusals::unexpected() const {
  return unexpected_;
}

int RaceRefusals::total() const {
  int sum = 0;
  for (const auto& [text, count] : by_text_)
    sum += count;
  return sum;
}

std::string RaceRefusals::summary() const {
  std::string text;
  // Each line starts with its newline, so the text can follow a heading directly; messages come in
  // sorted order.
  for (const auto& [message, count] : by_text_)
    text += "\n  refused " + std::to_string(count) + " times: " + message;
  return text;
}

}  // namespace vantmoor::test_support
