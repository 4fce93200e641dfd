// One running check (is_game_running: a fresh process snapshot and the
// game's rule over it) with 1,000 extra idle processes of the user beside
// it, and with none. The ratio of the two rows is what each process of the
// user adds to every check (the state view makes one every poll).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/running_games.h"
#include "platform/system_process_lister.h"
#include "support/started_program.h"
#include "support/test_engine.h"

namespace {

using namespace vantmoor;

void BM_RunningCheck(benchmark::State& state) {
  test_support::TestDataRoot data;
  std::vector<std::unique_ptr<test_support::StartedProgram>> idle;
  for (int i = 0; i < state.range(0); ++i)
    idle.push_back(std::make_unique<test_support::StartedProgram>(
        std::vector<std::string>{"/bin/sleep", "600"}, "/"));
  for (auto _ : state) {
    auto running = engine::is_game_running(*data.engine, "quest");
    if (!running || *running) {
      state.SkipWithError("the check failed or found the game");
      break;
    }
    benchmark::DoNotOptimize(running);
  }
  auto listed = platform::system_process_lister()->snapshot();
  state.counters["processes_listed"] = listed ? static_cast<double>(listed->size()) : 0.0;
}
BENCHMARK(BM_RunningCheck)
    ->ArgName("idle")
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
