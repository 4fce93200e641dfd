#include "public_app/run_engine_job.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"
#include "records/record_io.h"

namespace vantmoor::app {

namespace {

std::atomic<std::uint64_t> next_task_id{1};

std::string task_name(std::uint64_t id) {
  return "task " + std::to_string(id);
}

Failure panicked(std::uint64_t id, const char* text) {
  std::string message = task_name(id) + " panicked";
  if (text != nullptr) {
    message += " with message ";
    records::escape_json_string(message, text);
  }
  return Failure{std::move(message)};
}

// Handles of queued jobs. A handle waits for its job when it goes away, so
// only the handles of finished jobs are dropped, each time a job is queued;
// the registry is never destroyed, so the process's end waits for no job.
class RunningJobs {
 public:
  void keep(platform::PoolTask<void> task) {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const platform::PoolTask<void>& t) { return t.ready(); });
    tasks_.push_back(std::move(task));
  }

 private:
  std::mutex mutex_;
  std::vector<platform::PoolTask<void>> tasks_;
};

RunningJobs& running_jobs() {
  static RunningJobs* const jobs = new RunningJobs();
  return *jobs;
}

}  // namespace

void run_engine_job(std::shared_ptr<engine::Engine> engine, EngineJob job,
                    std::function<void(JobResult)> done) {
  const std::uint64_t id = next_task_id.fetch_add(1);
  std::shared_ptr<platform::WorkerPool> workers = engine->services().workers;
  if (!workers) {
    // An engine without workers cannot run a job off this thread.
    done(Failure{task_name(id) + " was cancelled"});
    return;
  }
  auto body = [id, engine = std::move(engine), job = std::move(job),
               done = std::move(done)]() mutable {
    JobResult result = Failure{};
    try {
      result = job(*engine);
    } catch (const std::exception& fault) {
      result = panicked(id, fault.what());
    } catch (...) {
      result = panicked(id, nullptr);
    }
    // The job's references end before the answer goes out.
    job = nullptr;
    engine.reset();
    done(std::move(result));
  };
  running_jobs().keep(workers->submit(std::move(body)));
}

}  // namespace vantmoor::app
