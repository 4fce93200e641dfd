#include "public_app/run_engine_job.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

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

}  // namespace

void run_engine_job(JobPool& pool, std::shared_ptr<engine::Engine> engine, EngineJob job,
                    std::function<void(JobResult)> done) {
  const std::uint64_t id = next_task_id.fetch_add(1);
  auto body = [id, engine = std::move(engine), job = std::move(job), done]() mutable {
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
  if (!pool.submit(std::move(body)))
    done(Failure{task_name(id) + " was cancelled"});
}

}  // namespace vantmoor::app
