// Side-by-side timing: each pair runs our side and the anchor back to back,
// the order alternating from pair to pair so that neither always runs on a
// warmer or busier machine; the result is the median of the pairs' ratios,
// printed beside the goal it is held to and the machine's load average.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantmoor::bench {

// One timed run in seconds; whatever it must prepare or clean happens
// outside the time it answers.
using TimedRun = std::function<double()>;

struct Comparison {
  std::string name;    // e.g. "install 1 GiB"
  std::string anchor;  // what ours is compared with
  double goal = 1.0;   // ours / anchor must be at most this
};

struct Outcome {
  Comparison comparison;
  std::vector<double> ours;  // seconds, in pair order
  std::vector<double> anchor;
  double median_ratio = 0;
  double median_ours = 0;
  double median_anchor = 0;
  std::string load_before;  // 1, 5 and 15 minute load averages
  std::string load_after;

  bool met() const { return median_ratio <= comparison.goal; }
};

// The number of pairs: VANTMOOR_BENCH_PAIRS, or 5.
int pair_count();
// VANTMOOR_BENCH_SCALE (default 1) shrinks the data for a quick run.
double data_scale();

std::string load_average();
double median(std::vector<double> values);

// Runs `pairs` pairs and prints each pair and the outcome as they come.
Outcome run_pairs(const Comparison& comparison, int pairs, const TimedRun& ours,
                  const TimedRun& anchor);

// The closing table: goal, anchor, median ratio, met or not, load averages.
void print_table(const std::vector<Outcome>& outcomes);

}  // namespace vantmoor::bench
