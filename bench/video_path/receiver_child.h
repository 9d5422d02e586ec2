// The GStreamer viewer of the benchmark, run as a separate process so that its decoding does not
// count as the sender's CPU. Signals come in on stdin and go out on stdout as JSON lines
// {"kind","data"}; each decoded frame is reported as {"kind":"frame","data":"<counter> <ns>"} with
// the steady clock (CLOCK_MONOTONIC, shared by the processes of one machine).
#pragma once

#include <string>

namespace velmor::bench {

int runReceiverChild(const std::string& acceptCodec);

}  // namespace velmor::bench
