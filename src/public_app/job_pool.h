// The pool for blocking work: every command job (disk, network, processes)
// runs here, never on the shell's main thread. One thread per running job;
// idle threads wait for the next job and are reused, so a steady poll does
// not create a thread per request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantmoor::app {

class JobPool {
 public:
  JobPool() = default;
  // Waits for every queued and running job to end.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Starts `job` at once on an idle thread, or on a new one when all are
  // busy. False when no thread could be started; the job then never runs.
  bool submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantmoor::app
