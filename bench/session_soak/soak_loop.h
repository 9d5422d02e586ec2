// The rounds of a soak, one after another, with each failure printed as it happens.
#pragma once

#include "bench/session_soak/options.h"
#include "bench/session_soak/soak_round.h"
#include "bench/session_soak/summary.h"

namespace velmor::soak {

// One uncounted warm-up round first: the programs' first session also pays for one-time start-up
// (GStreamer's plugin registry in a fresh home, first encoder), which the counted rounds should not.
Summary soak(const Options& o, Peers& peers);

}  // namespace velmor::soak
