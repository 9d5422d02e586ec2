#include "app/internal/videostream/encoder_branch.h"

#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/gst/runtime.h"
#include "common/log.h"

namespace velmor::videostream {

// Spaces the packets leaving the pacing queue; runs on that queue's thread only, except `kbps`.
struct Pacer {
  std::atomic<int> kbps{0};
  std::chrono::steady_clock::time_point next{};
  bool splitting = false;  // pushing the buffers of a list one by one: they are paced already

  void wait(size_t bytes) {
    const int rate = kbps.load();
    if (rate <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Idle time earns only a little credit: a burst after a pause is what the link's buffer cannot
    // take. The same credit lets packets go in small bursts, so that a busy machine, which wakes a
    // sleeper late, does not slow the pace below the rate.
    if (next < now - kBurst) next = now - kBurst;
    // A backlog beyond this goes out unpaced: the queue's own limit stops the encoder before that.
    if (next - now > kMaxPacingWait) next = now + kMaxPacingWait;
    // Short waits are not worth a sleep: a loaded machine wakes a sleeper milliseconds late, and
    // a sleep per packet would then pace far below the rate. The packet goes a little early.
    if (next - now > kMinSleep) std::this_thread::sleep_until(next);
    next += std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 8 * 1'000'000 / rate);
  }
  static constexpr auto kBurst = std::chrono::milliseconds(10);
  static constexpr auto kMinSleep = std::chrono::milliseconds(2);
  static constexpr auto kMaxPacingWait = std::chrono::milliseconds(200);
};

namespace {

GstPadProbeReturn pacePackets(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& pacer = **static_cast<std::shared_ptr<Pacer>*>(data);
  if (pacer.splitting) return GST_PAD_PROBE_OK;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    pacer.wait(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
  }
  // The payloader hands over a frame's fragments as one list: sent whole, they would be one burst.
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  pacer.splitting = true;
  for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
    GstBuffer* b = gst_buffer_list_get(list, i);
    pacer.wait(gst_buffer_get_size(b));
    if (gst_pad_push(pad, gst_buffer_ref(b)) != GST_FLOW_OK) break;
  }
  pacer.splitting = false;
  return GST_PAD_PROBE_DROP;
}

// Every element of the branch, upstream first, so that a failure can take them all out again.
struct Elements {
  GstBin* bin;
  std::vector<GstElement*> added;

  GstElement* add(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) return nullptr;
    gst_bin_add(bin, e);
    added.push_back(e);
    return e;
  }
  void removeAll() {
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
      gst_element_set_state(*it, GST_STATE_NULL);
      gst_bin_remove(bin, *it);
    }
    added.clear();
  }
};

GstElement* capsFilter(Elements& els, const std::string& capsText) {
  GstElement* f = els.add("capsfilter");
  if (!f) return nullptr;
  GstCaps* caps = gst_caps_from_string(capsText.c_str());
  g_object_set(f, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return f;
}

void configureH264(GstElement* enc, const std::string& name, const BranchSpec& spec) {
  const std::string kbps = std::to_string(spec.bitrateKbps);
  const std::string bps = std::to_string(spec.bitrateKbps * 1000);
  const std::string gop = std::to_string(spec.keyframeIntervalFrames);
  if (name == "x264enc") {
    gst::setIfPresent(enc, "tune", "zerolatency");
    gst::setIfPresent(enc, "speed-preset", "ultrafast");
    gst::setIfPresent(enc, "bframes", "0");
    gst::setIfPresent(enc, "key-int-max", gop.c_str());
    gst::setIfPresent(enc, "byte-stream", "true");
    gst::setIfPresent(enc, "bitrate", kbps.c_str());
    // A third of a second of rate buffer keeps a keyframe of a busy screen from becoming a burst
    // that the viewer's jitter buffer has to wait for.
    gst::setIfPresent(enc, "vbv-buf-capacity", "333");
  } else if (name == "openh264enc") {
    gst::setIfPresent(enc, "usage-type", "screen");
    gst::setIfPresent(enc, "complexity", "low");
    gst::setIfPresent(enc, "rate-control", "bitrate");
    gst::setIfPresent(enc, "bitrate", bps.c_str());
    gst::setIfPresent(enc, "gop-size", gop.c_str());
    gst::setIfPresent(enc, "multi-thread", "2");
  } else if (name == "nvh264enc") {
    gst::setIfPresent(enc, "preset", "low-latency-hp");
    gst::setIfPresent(enc, "rc-mode", "cbr");
    gst::setIfPresent(enc, "zerolatency", "true");
    gst::setIfPresent(enc, "bframes", "0");
    gst::setIfPresent(enc, "bitrate", kbps.c_str());
    gst::setIfPresent(enc, "gop-size", gop.c_str());
  } else if (name == "vah264enc" || name == "vah264lpenc") {
    gst::setIfPresent(enc, "rate-control", "cbr");
    gst::setIfPresent(enc, "b-frames", "0");
    gst::setIfPresent(enc, "bitrate", kbps.c_str());
    gst::setIfPresent(enc, "key-int-max", gop.c_str());
  } else if (name == "vaapih264enc") {
    gst::setIfPresent(enc, "rate-control", "cbr");
    gst::setIfPresent(enc, "max-bframes", "0");
    gst::setIfPresent(enc, "bitrate", kbps.c_str());
    gst::setIfPresent(enc, "keyframe-period", gop.c_str());
  }
}

void configureVP8(GstElement* enc, const BranchSpec& spec) {
  gst::setIfPresent(enc, "deadline", "1");  // real time: the fastest the encoder can go
  gst::setIfPresent(enc, "cpu-used", "16");
  // libvpx's row threads wait for each other by spinning: on a busy two-core machine two threads
  // cost five times the CPU of one (measured: 135 vs 27 ms per 1080p frame), so a second thread
  // is used only where cores are to spare.
  gst::setIfPresent(enc, "threads", std::thread::hardware_concurrency() >= 4 ? "2" : "1");
  gst::setIfPresent(enc, "token-partitions", "2");  // 4 partitions: lets the viewer decode in parallel
  gst::setIfPresent(enc, "end-usage", "cbr");
  gst::setIfPresent(enc, "lag-in-frames", "0");
  gst::setIfPresent(enc, "target-bitrate", std::to_string(spec.bitrateKbps * 1000).c_str());
  gst::setIfPresent(enc, "keyframe-max-dist", std::to_string(spec.keyframeIntervalFrames).c_str());
  gst::setIfPresent(enc, "buffer-size", "333");
  gst::setIfPresent(enc, "buffer-initial-size", "200");
  gst::setIfPresent(enc, "buffer-optimal-size", "250");
}

// Hardware encoders first; each is tried only if its element exists and opens (a registered
// element may still find no device).
std::vector<std::string> h264Candidates(bool hardware) {
  std::vector<std::string> out;
  if (hardware) out = {"nvh264enc", "vah264enc", "vah264lpenc", "vaapih264enc"};
  out.insert(out.end(), {"x264enc", "openh264enc"});
  return out;
}

GstPadProbeReturn countEncoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& counters = **static_cast<std::shared_ptr<StreamCounters>*>(data);
  auto count = [&](GstBuffer* b) {
    counters.framesEncoded += 1;
    if (!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT)) counters.keyframes += 1;
    const auto size = static_cast<uint64_t>(gst_buffer_get_size(b));
    uint64_t seen = counters.largestFrameBytes.load();
    while (size > seen && !counters.largestFrameBytes.compare_exchange_weak(seen, size)) {
    }
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) count(gst_buffer_list_get(list, i));
  } else {
    count(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

// Counts the keyframe requests travelling up into the encoder (a viewer's PLI or FIR, or ours).
GstPadProbeReturn countKeyframeRequests(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event && gst_video_event_is_force_key_unit(event)) {
    (*static_cast<std::shared_ptr<StreamCounters>*>(data))->keyframeRequests++;
  }
  return GST_PAD_PROBE_OK;
}

// Builds source → [convert] → encoder → [h264 caps] → payloader → RTP caps with `encoderName`, and
// links it to the sink pad. Returns the appsrc and encoder, or an error with nothing left behind.
struct Built {
  GstElement* appsrc;
  GstElement* encoder;
  GstElement* pacing;
};

Result<Built> tryBuild(GstBin* bin, GstPad* webrtcSink, const BranchSpec& spec,
                       const std::string& encoderName) {
  GstElement* encoder = gst_element_factory_make(encoderName.c_str(), nullptr);
  if (!encoder) return Error{"no element " + encoderName};
  gst_object_ref_sink(encoder);  // ours; the bin takes its own below
  // Hardware elements register when their library loads but fail here without a usable device.
  const bool opens = gst_element_set_state(encoder, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(encoder, GST_STATE_NULL);
  if (!opens) {
    gst_object_unref(encoder);
    return Error{encoderName + " does not open"};
  }

  Elements els{bin, {}};
  auto fail = [&](const std::string& why) -> Error {
    els.removeAll();
    gst_object_unref(encoder);
    return Error{why};
  };
  GstElement* src = els.add("appsrc");
  if (!src) return fail("no appsrc");
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-buffers",
               static_cast<guint64>(kMaxQueuedFrames), "stream-type", 0 /* stream */, nullptr);
  // Frames are stamped at capture time by the feeder; a late stamp here would hide queueing.
  g_object_set(src, "do-timestamp", FALSE, nullptr);
  gst::setIfPresent(src, "leaky-type", "downstream");

  const bool hardware = encoderName != "x264enc" && encoderName != "openh264enc" && encoderName != "vp8enc";
  GstElement* last = src;
  if (spec.conversion == ColorConversion::kVideoconvert || hardware) {
    GstElement* convert = els.add("videoconvert");
    if (!convert) return fail("no videoconvert");
    g_object_set(convert, "n-threads", 2u, nullptr);
    if (!gst_element_link(last, convert)) return fail("cannot link videoconvert");
    last = convert;
  }

  gst_bin_add(bin, encoder);
  els.added.push_back(encoder);
  if (spec.codec.codec == VideoCodec::kH264) {
    configureH264(encoder, encoderName, spec);
  } else {
    configureVP8(encoder, spec);
  }
  if (!gst_element_link(last, encoder)) return fail("cannot link " + encoderName);
  last = encoder;

  GstElement* pay = nullptr;
  if (spec.codec.codec == VideoCodec::kH264) {
    GstElement* profile =
        capsFilter(els,
                   "video/x-h264, profile=(string)constrained-baseline, stream-format=(string)byte-stream, "
                   "alignment=(string)au");
    if (!profile || !gst_element_link(last, profile))
      return fail(encoderName + " gives no constrained baseline");
    last = profile;
    pay = els.add("rtph264pay");
    if (!pay) return fail("no rtph264pay");
    // Parameter sets before every keyframe, and each access unit sent as soon as it is complete.
    gst::setIfPresent(pay, "config-interval", "-1");
    gst::setIfPresent(pay, "aggregate-mode", "zero-latency");
  } else {
    pay = els.add("rtpvp8pay");
    if (!pay) return fail("no rtpvp8pay");
    gst::setIfPresent(pay, "picture-id-mode", "15-bit");
  }
  g_object_set(pay, "pt", static_cast<guint>(spec.codec.payloadType), "ssrc", spec.ssrc, "mtu", 1200u,
               nullptr);
  if (!gst_element_link(last, pay)) return fail("cannot link payloader");

  // webrtcbin matches what arrives on its sink pad against the negotiated media by these fields.
  GstElement* rtpCaps = capsFilter(
      els, std::string("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
                       "encoding-name=(string)") +
               encodingName(spec.codec.codec) + ", payload=(int)" + std::to_string(spec.codec.payloadType));
  if (!rtpCaps || !gst_element_link(pay, rtpCaps)) return fail("cannot link RTP caps");
  // The pacer sleeps on this queue's thread, not the encoder's; past its limit the encoder waits,
  // its source fills and frames are skipped there: a slow link costs frames, not delay.
  GstElement* pacing = els.add("queue");
  if (!pacing) return fail("no queue");
  g_object_set(pacing, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
               static_cast<guint64>(300 * GST_MSECOND), nullptr);
  if (!gst_element_link(rtpCaps, pacing)) return fail("cannot link pacing queue");
  GstPad* out = gst_element_get_static_pad(pacing, "src");
  const GstPadLinkReturn linked = gst_pad_link(out, webrtcSink);
  gst_object_unref(out);
  if (linked != GST_PAD_LINK_OK) return fail("cannot link to webrtcbin");

  // Downstream first, so that nothing flows into an element that is not running yet.
  for (auto it = els.added.rbegin(); it != els.added.rend(); ++it) {
    if (!gst_element_sync_state_with_parent(*it)) return fail("cannot start " + encoderName);
  }
  gst_object_ref(src);
  gst_object_ref(pacing);
  return Built{src, encoder, pacing};  // all referenced for the branch
}

}  // namespace

Result<std::unique_ptr<EncoderBranch>> EncoderBranch::build(GstBin* bin, GstPad* webrtcSink,
                                                            const BranchSpec& spec,
                                                            const std::shared_ptr<StreamCounters>& counters) {
  const std::vector<std::string> candidates = spec.codec.codec == VideoCodec::kH264
                                                  ? h264Candidates(spec.hardwareEncoders)
                                                  : std::vector<std::string>{"vp8enc"};
  std::string reasons;
  for (const auto& name : candidates) {
    if (!gst::hasElement(name.c_str())) continue;
    auto built = tryBuild(bin, webrtcSink, spec, name);
    if (!built) {
      log::debug("video encoder unusable", {{"encoder", name}, {"err", built.errorText()}});
      reasons += (reasons.empty() ? "" : "; ") + built.errorText();
      continue;
    }
    std::unique_ptr<EncoderBranch> branch(new EncoderBranch());
    branch->appsrc_ = built->appsrc;
    branch->encoder_ = built->encoder;
    branch->encoderName_ = name;
    branch->pacer_ = std::make_shared<Pacer>();
    GstPad* paced = gst_element_get_static_pad(built->pacing, "src");
    gst_pad_add_probe(
        paced, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        pacePackets, new std::shared_ptr<Pacer>(branch->pacer_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Pacer>*>(data); });
    gst_object_unref(paced);
    gst_object_unref(built->pacing);
    GstPad* encoded = gst_element_get_static_pad(branch->encoder_, "src");
    gst_pad_add_probe(
        encoded, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        countEncoded, new std::shared_ptr<StreamCounters>(counters),
        [](gpointer data) { delete static_cast<std::shared_ptr<StreamCounters>*>(data); });
    gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, countKeyframeRequests,
                      new std::shared_ptr<StreamCounters>(counters),
                      [](gpointer data) { delete static_cast<std::shared_ptr<StreamCounters>*>(data); });
    gst_object_unref(encoded);
    return branch;
  }
  return Error{std::string("no usable ") + encodingName(spec.codec.codec) + " encoder" +
               (reasons.empty() ? "" : " (" + reasons + ")")};
}

EncoderBranch::~EncoderBranch() {
  if (appsrc_) gst_object_unref(appsrc_);
  if (encoder_) gst_object_unref(encoder_);
}

void EncoderBranch::forceKeyframe() {
  GstPad* pad = gst_element_get_static_pad(encoder_, "src");
  if (!pad) return;
  // Travels upstream into the encoder from its source pad, as a viewer's PLI would.
  gst_pad_send_event(
      pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, ++keyframeRequests_));
  gst_object_unref(pad);
}

void EncoderBranch::setBitrate(int kbps) {
  const std::string k = std::to_string(kbps);
  const std::string bps = std::to_string(static_cast<long long>(kbps) * 1000);
  if (encoderName_ == "vp8enc") {
    gst::setIfPresent(encoder_, "target-bitrate", bps.c_str());
  } else if (encoderName_ == "openh264enc") {
    gst::setIfPresent(encoder_, "bitrate", bps.c_str());
  } else {
    // x264enc and the hardware H.264 encoders take kbit/s.
    gst::setIfPresent(encoder_, "bitrate", k.c_str());
  }
}

void EncoderBranch::setPacingKbps(int kbps) {
  if (pacer_) pacer_->kbps = kbps;
}

bool EncoderBranch::ratesByNominalFps() const {
  // x264's zero-latency tuning forces constant frame rate input: it gives each frame the target's
  // share at the caps' rate, whatever the timestamps say. libvpx follows the timestamps.
  return encoderName_ == "x264enc";
}

}  // namespace velmor::videostream
