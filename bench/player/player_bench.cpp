// The player's case, measured beside the plain tools in the same run:
//
//   vantmoor_player_bench [install] [download] [extract] [verify-cached] [verify-cold]
//
// With no name, all of them in that order. Each runs VANTMOOR_BENCH_PAIRS
// (default 5) alternated pairs and prints its median ratio beside its goal;
// a table of all comes last. VANTMOOR_BENCH_SCALE (e.g. 0.1) shrinks the data
// for a quick run. The packages are served by vantmoor_bench_server, a
// process of its own.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/package_benches.h"

int main(int argc, char** argv) {
  using namespace vantmoor::bench;
  const std::vector<std::string> known = {"install", "download", "extract", "verify-cached",
                                          "verify-cold"};
  std::set<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    if (std::find(known.begin(), known.end(), argv[i]) == known.end()) {
      std::fprintf(stderr,
                   "unknown benchmark %s (known: install download extract verify-cached "
                   "verify-cold)\n",
                   argv[i]);
      return 2;
    }
    chosen.insert(argv[i]);
  }
  auto wanted = [&](const std::string& name) { return chosen.empty() || chosen.count(name) > 0; };

  const double scale = data_scale();
  const int pairs = pair_count();
  ServerProcess server;
  std::vector<Outcome> outcomes;
  std::unique_ptr<PlayerPackage> package;
  if (wanted("install") || wanted("extract") || wanted("verify-cached") || wanted("verify-cold")) {
    std::printf("making the package (scale %.2f) ...\n", scale);
    std::fflush(stdout);
    package = make_player_package(scale, wanted("install") || wanted("extract"));
  }
  if (wanted("install"))
    outcomes.push_back(bench_install(server, *package, pairs));
  if (wanted("download"))
    outcomes.push_back(bench_download(server, scale, pairs));
  if (wanted("extract"))
    outcomes.push_back(bench_extract(*package, pairs));
  if (wanted("verify-cached"))
    outcomes.push_back(bench_verify_cached(*package, pairs));
  if (wanted("verify-cold"))
    outcomes.push_back(bench_verify_cold(*package, pairs));
  print_table(outcomes);
  return 0;
}
