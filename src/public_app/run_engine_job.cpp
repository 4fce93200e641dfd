#include "public_app/run_engine_job.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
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

void run_engine_job(std::shared_ptr<engine::Engine> engine, EngineJob job,
                    std::function<void(JobResult)> done) {
  const std::uint64_t id = next_task_id.fetch_add(1);
  auto reply = std::make_shared<std::function<void(JobResult)>>(std::move(done));
  auto body = [id, engine = std::move(engine), job = std::move(job), reply]() mutable {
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
    (*reply)(std::move(result));
  };
  // A thread of its own, not a worker of the engine's pool: the pool's
  // workers may all be busy with an operation's own work for as long as it
  // runs, and a poll must not queue behind that.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    (*reply)(Failure{task_name(id) + " was cancelled"});
  }
}

}  // namespace vantmoor::app
