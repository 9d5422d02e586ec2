/*
 * Turns the soak's collected timings into the closing report. percentile sorts its own copy of a
 * sample list and picks by nearest rank, and formatSummary calls it for each figure, using p = 100
 * as the maximum.
 */
#include "bench/session_soak/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmor::soak {

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Worked example with 10 samples: p = 90 gives ceil(9.0) = 9, so samples[8]; p = 99 gives
  // ceil(9.9) = 10, the largest. The clamp turns a rank of 0 from a tiny p into the smallest
  // sample.
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

std::string formatSummary(const Summary& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "rounds %d  failures %d\n"
                "open (request -> monitors:update) ms, %zu sessions: p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n"
                "end (EndSession -> agent session:ended) ms, %zu sessions: p50 %.1f\n"
                "operator's EndSession call ms: p50 %.1f  max %.1f\n",
                s.rounds, s.failures, s.openMs.size(), percentile(s.openMs, 50), percentile(s.openMs, 90),
                percentile(s.openMs, 99), percentile(s.openMs, 100), s.endMs.size(), percentile(s.endMs, 50),
                percentile(s.endCallMs, 50), percentile(s.endCallMs, 100));
  return text;
}

}  // namespace velmor::soak
