// The soak's closing numbers.
#pragma once

#include <string>
#include <vector>

namespace velmor::soak {

struct Summary {
  int rounds = 0;
  int failures = 0;
  std::vector<double> openMs;
  std::vector<double> endMs;
  std::vector<double> endCallMs;
};

// Nearest-rank percentile (0 < p <= 100) of unsorted samples; 0 when there are none.
double percentile(std::vector<double> samples, double p);

std::string formatSummary(const Summary& s);

}  // namespace velmor::soak
