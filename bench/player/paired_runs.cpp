/*
 * Times two callables against each other in alternating pairs and reports the medians. The pair
 * count and data scale come from the environment, with a fallback for unusable values. run_pairs
 * collects both times and their ratio for each pair, reduces the three lists with median and
 * returns an Outcome that print_table can format later without measuring again.
 */
#include "player/paired_runs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vantmoor::bench {

int pair_count() {
  const char* text = std::getenv("VANTMOOR_BENCH_PAIRS");
  // atoi gives 0 for text that does not start with a number, so "abc", "0" and "-3" all end at 5,
  // while "8x" gives 8.
  const int pairs = text ? std::atoi(text) : 5;
  return pairs > 0 ? pairs : 5;
}

double data_scale() {
  const char* text = std::getenv("VANTMOOR_BENCH_SCALE");
  const double scale = text ? std::atof(text) : 1.0;
  // A scale can only shrink the data: 0.1 is kept, while 0, 2 or unreadable text becomes 1.0.
  return scale > 0 && scale <= 1 ? scale : 1.0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  // Sorts the function's own copy, so run_pairs keeps its lists in pair order. For 1, 2, 3, 10 the
  // middle index is 2 and the answer is (2 + 3) / 2 = 2.5.
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Outcome run_pairs(const Comparison& comparison, int pairs, const TimedRun& ours,
                  const TimedRun& anchor) {
  Outcome outcome;
  outcome.comparison = comparison;
  outcome.load_before = load_average();
  std::printf("\n%s: ours against %s, %d pairs, goal ours/anchor <= %.2f (load %s)\n",
              comparison.name.c_str(), comparison.anchor.c_str(), pairs, comparison.goal,
              outcome.load_before.c_str());
  std::vector<double> ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    double ours_s = 0;
    double anchor_s = 0;
    if (pair % 2 == 0) {
      ours_s = ours();
      anchor_s = anchor();
    } else {
      anchor_s = anchor();
      ours_s = ours();
    }
    outcome.ours.push_back(ours_s);
    outcome.anchor.push_back(anchor_s);
    // The ratio is taken within the pair, so median_ratio can differ from median_ours /
    // median_anchor: ours 2, 4, 9 against 1, 4, 3 gives ratios 2, 1, 3 and median 2, though the
    // medians 4 and 3 divide to 1.33.
    ratios.push_back(ours_s / anchor_s);
    std::printf("  pair %d (%s first): ours %.3f s, anchor %.3f s, ratio %.3f (load %s)\n",
                pair + 1, pair % 2 == 0 ? "ours" : "anchor", ours_s, anchor_s, ratios.back(),
                load_average().c_str());
    std::fflush(stdout);
  }
  outcome.median_ratio = median(ratios);
  outcome.median_ours = median(outcome.ours);
  outcome.median_anchor = median(outcome.anchor);
  outcome.load_after = load_average();
  std::printf("  median: ours %.3f s, anchor %.3f s, ratio %.3f; goal <= %.2f: %s\n",
              outcome.median_ours, outcome.median_anchor, outcome.median_ratio, comparison.goal,
              outcome.met() ? "met" : "NOT met");
  std::fflush(stdout);
  return outcome;
}

void print_table(const std::vector<Outcome>& outcomes) {
  std::printf(
      "\n| benchmark | goal | anchor | median ours | median anchor | median ratio | met "
      "| load before -> after |\n|---|---|---|---|---|---|---|---|\n");
  for (const Outcome& o : outcomes)
    std::printf("| %s | <= %.2fx | %s | %.3f s | %.3f s | %.3f | %s | %s -> %s |\n",
                o.comparison.name.c_str(), o.comparison.goal, o.comparison.anchor.c_str(),
                o.median_ours, o.median_anchor, o.median_ratio, o.met() ? "yes" : "NO",
                o.load_before.c_str(), o.load_after.c_str());
  std::fflush(stdout);
}

}  // namespace vantmoor::bench
