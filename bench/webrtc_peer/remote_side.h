// The benchmark's far end: an operator Peer that echoes "control", counts "files" bytes and echoes
// pipe pings for the baseline.
#pragma once

namespace velmor::bench {

int runRemoteSide();

}  // namespace velmor::bench
