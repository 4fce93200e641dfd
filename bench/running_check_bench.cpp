// The running check with 1,000 extra idle processes of the user beside it,
// and with none: once alone (is_game_running: a fresh process snapshot and
// the game's rule over it), and as the page meets it, in the state view of a
// library of two installed games (a get_state poll, one check per game). The
// ratio of each pair of rows is what the user's processes add.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "engine/running_games.h"
#include "engine/state_view.h"
#include "platform/system_process_lister.h"
#include "support/install_fixture.h"
#include "support/started_program.h"
#include "support/test_engine.h"

namespace {

using namespace vantmoor;

std::vector<std::unique_ptr<test_support::StartedProgram>> start_idle_processes(int count) {
  std::vector<std::unique_ptr<test_support::StartedProgram>> idle;
  for (int i = 0; i < count; ++i)
    idle.push_back(std::make_unique<test_support::StartedProgram>(
        std::vector<std::string>{"/bin/sleep", "600"}, "/"));
  return idle;
}

void count_listed_processes(benchmark::State& state) {
  auto listed = platform::system_process_lister()->snapshot();
  state.counters["processes_listed"] = listed ? static_cast<double>(listed->size()) : 0.0;
}

// Each check alone and beside 1,000 idle processes.
void idle_rows(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("idle")->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

void BM_RunningCheck(benchmark::State& state) {
  test_support::TestDataRoot data;
  const auto idle = start_idle_processes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto running = engine::is_game_running(*data.engine, "quest");
    if (!running || *running) {
      state.SkipWithError("the check failed or found the game");
      break;
    }
    benchmark::DoNotOptimize(running);
  }
  count_listed_processes(state);
}
BENCHMARK(BM_RunningCheck)->Apply(idle_rows);

void BM_StateViewRunningCheck(benchmark::State& state) {
  test_support::InstallFixture fixture;
  std::vector<records::Release> releases;
  for (const char* id : {"lantern", "ember"}) {
    const auto package = fixture.make_package(id, "1.0", {{"game.exe", std::string("MZ ") + id}});
    fixture.host(package);
    releases.push_back(package.release);
  }
  fixture.publish("stable", 1, releases);
  if (!engine::check_updates_task(fixture.engine())) {
    state.SkipWithError("the release check failed");
    return;
  }
  for (const records::Release& release : releases)
    if (!engine::install_game_task(fixture.engine(), release.id)) {
      state.SkipWithError("the install failed");
      return;
    }
  const auto idle = start_idle_processes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto view = engine::build_state_view(fixture.engine());
    if (!view || view->games.size() != 2) {
      state.SkipWithError("the state view failed");
      break;
    }
    benchmark::DoNotOptimize(view);
  }
  count_listed_processes(state);
}
BENCHMARK(BM_StateViewRunningCheck)->Apply(idle_rows);

}  // namespace
