// What webrtcbin's "get-stats" says about our one outgoing stream: the sender's own counters and
// the viewer's latest receiver report (the remote-inbound-rtp entry). Private.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/internal/videostream/rate_controller.h"

namespace velmor::videostream {

struct LinkCounters {
  uint64_t bytesSent = 0;
  uint64_t packetsSent = 0;
  // From the viewer's latest receiver report; unset until one arrived.
  std::optional<double> fractionLost;  // 0..1, over the interval that report covers
  std::optional<int64_t> packetsLost;  // cumulative
  std::optional<double> rttMs;
  std::optional<double> jitterMs;
  // Whatever distinguishes one report from the next (its highest sequence number, say).
  std::string reportKey;
};

// Reads the reply of "get-stats"; `ssrc` picks our stream where there are several.
LinkCounters readLinkCounters(const GstStructure* stats, uint32_t ssrc);

// The controller's sample for the `seconds` between two readings. A report that did not change
// since `before` is no news: the sample then carries no loss and no round-trip time.
LinkSample linkSample(const LinkCounters& before, const LinkCounters& now, double seconds);

}  // namespace velmor::videostream
