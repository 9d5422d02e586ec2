#include "app/internal/videostream/link_stats.h"

#include <gst/webrtc/webrtc.h>

#include <algorithm>

namespace velmor::videostream {
namespace {

std::optional<double> number(const GstStructure* s, const char* field) {
  const GValue* v = gst_structure_get_value(s, field);
  if (!v) return std::nullopt;
  GValue d = G_VALUE_INIT;
  g_value_init(&d, G_TYPE_DOUBLE);
  std::optional<double> out;
  if (g_value_transform(v, &d)) out = g_value_get_double(&d);
  g_value_unset(&d);
  return out;
}

struct Reader {
  uint32_t ssrc;
  LinkCounters out;
  bool sawOutbound = false;
};

gboolean readEntry(GQuark, const GValue* value, gpointer data) {
  auto& r = *static_cast<Reader*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  GstWebRTCStatsType type{};
  if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type)))
    return TRUE;
  guint ssrc = 0;
  if (gst_structure_get_uint(s, "ssrc", &ssrc) && r.ssrc != 0 && ssrc != r.ssrc) return TRUE;

  if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
    r.sawOutbound = true;
    r.out.bytesSent = static_cast<uint64_t>(number(s, "bytes-sent").value_or(0));
    r.out.packetsSent = static_cast<uint64_t>(number(s, "packets-sent").value_or(0));
  } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
    r.out.fractionLost = number(s, "fraction-lost");
    if (auto lost = number(s, "packets-lost")) r.out.packetsLost = static_cast<int64_t>(*lost);
    // Seconds in the standard statistics; turned into milliseconds for the controller.
    if (auto rtt = number(s, "round-trip-time")) r.out.rttMs = *rtt * 1000;
    if (auto jitter = number(s, "jitter")) r.out.jitterMs = *jitter * 1000;
    // Two reports with the same values would read the same: close enough, as they carry no news.
    r.out.reportKey = std::to_string(r.out.packetsLost.value_or(-1)) + "/" +
                      std::to_string(r.out.fractionLost.value_or(-1)) + "/" +
                      std::to_string(r.out.rttMs.value_or(-1)) + "/" +
                      std::to_string(r.out.jitterMs.value_or(-1));
  }
  return TRUE;
}

}  // namespace

LinkCounters readLinkCounters(const GstStructure* stats, uint32_t ssrc) {
  Reader r{ssrc, {}};
  if (stats) gst_structure_foreach(stats, readEntry, &r);
  return r.out;
}

LinkSample linkSample(const LinkCounters& before, const LinkCounters& now, double seconds) {
  LinkSample s;
  s.seconds = seconds;
  if (seconds > 0 && now.bytesSent >= before.bytesSent) {
    s.sentKbps = static_cast<double>(now.bytesSent - before.bytesSent) * 8 / 1000 / seconds;
  }
  const bool news = !now.reportKey.empty() && now.reportKey != before.reportKey;
  if (!news) return s;
  // The cumulative count over what we sent meanwhile covers reports that came in between two
  // readings; the report's own fraction is the fallback (and the only one on the first report).
  std::optional<double> loss = now.fractionLost;
  if (now.packetsLost && before.packetsLost && now.packetsSent > before.packetsSent) {
    const double lost = static_cast<double>(*now.packetsLost - *before.packetsLost);
    const double sent = static_cast<double>(now.packetsSent - before.packetsSent);
    loss = std::clamp(lost / sent, 0.0, 1.0);
    if (now.fractionLost) loss = std::max(*loss, *now.fractionLost);
  }
  s.lossFraction = loss.value_or(0.0);
  s.rttMs = now.rttMs;
  return s;
}

}  // namespace velmor::videostream
