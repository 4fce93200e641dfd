// WorkerPool: the process's fixed set of worker threads for short blocking
// work (syncing extracted files, hashing installed files). One pool is made
// at start-up and shared; tests may hand in a pool of a single thread.
//
// Policy for a thread the system refuses to start: the pool does without it.
// With fewer workers, or none, no task is lost or stuck: a task that no worker
// has started yet runs in the thread that waits for it. Waiting for a task
// from inside another task is therefore safe; it never deadlocks the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantmoor::platform {

// One queued piece of work, shared by the pool's queue and the task handle.
class PoolJob {
 public:
  virtual ~PoolJob() = default;

  // Runs the job here unless a thread already took it.
  void run_if_unclaimed();
  // Returns once the job has run: runs it here when no thread took it yet,
  // otherwise waits for the thread that did.
  void finish();
  bool finished() const;

 protected:
  // Must not throw; implementations keep whatever the work threw.
  virtual void execute() noexcept = 0;

 private:
  std::atomic<bool> claimed_{false};
  mutable std::mutex mutex_;
  std::condition_variable finished_signal_;
  bool finished_ = false;
};

// The handle of a submitted task: its result, once it has run. Move-only.
template <typename T>
class PoolTask {
 public:
  PoolTask() = default;
  PoolTask(PoolTask&&) noexcept = default;
  // Waits for the task this handle held, then takes over the other's.
  PoolTask& operator=(PoolTask&& other) noexcept {
    if (this != &other) {
      wait();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // A handle that goes away unread still waits for its task (running it here
  // when no worker has started it), so no task outlives what it refers to.
  ~PoolTask() { wait(); }

  bool valid() const { return state_ != nullptr; }
  // True once the task has run (its result is ready without waiting).
  bool ready() const { return state_->finished(); }

  // Waits for the result, running the task here when no worker has started it.
  // Rethrows what the task threw. The handle is spent afterwards.
  T get() {
    std::shared_ptr<State> state = std::move(state_);
    state->finish();
    if (state->thrown)
      std::rethrow_exception(state->thrown);
    if constexpr (!std::is_void_v<T>)
      return std::move(*state->value);
  }

 private:
  friend class WorkerPool;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  struct State final : PoolJob {
    explicit State(std::function<T()> w) : work(std::move(w)) {}
    void execute() noexcept override {
      try {
        if constexpr (std::is_void_v<T>)
          work();
        else
          value.emplace(work());
      } catch (...) {
        thrown = std::current_exception();
      }
      work = nullptr;  // drop what the work captured as soon as it is done
    }
    std::function<T()> work;
    std::optional<Stored> value;
    std::exception_ptr thrown;
  };

  explicit PoolTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void wait() noexcept {
    if (state_)
      state_->finish();
  }
  std::shared_ptr<State> state_;
};

class WorkerPool {
 public:
  // Starts up to `threads` workers; see the refused-thread policy above.
  explicit WorkerPool(unsigned threads);
  // Stops the workers once their current task ends. Tasks still queued run
  // in whichever thread waits for them (their handles do at the latest).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers actually running; 0 when the system refused every thread.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Queues `work` (a callable taking no arguments) and returns its handle.
  template <typename F>
  auto submit(F work) -> PoolTask<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<typename PoolTask<T>::State>(std::move(work));
    enqueue(state);
    return PoolTask<T>(std::move(state));
  }

 private:
  void enqueue(std::shared_ptr<PoolJob> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<PoolJob>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// Worker threads for this machine: its hardware threads, at least one.
unsigned default_worker_count();

}  // namespace vantmoor::platform
