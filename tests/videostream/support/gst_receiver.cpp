/*
 * Receives WebRTC video with GStreamer alone and keeps what it decodes. A shared Impl owns the
 * pipeline: build() starts a webrtcbin, and handleSignal passes an "offer" to handleOffer, which
 * sets the remote description, answers and sends the answer, or passes an "ice" candidate to
 * handleCandidate, which queues it until the remote description exists. When webrtcbin exposes an
 * incoming stream, onWebrtcPad records its encoding name and attaches decodebin, videoconvert, a
 * BGRx capsfilter and an appsink. onSample runs on GStreamer's threads, counts each frame, hands
 * it to the handler and stores it as the latest frame under the mutex, then wakes waitForFrame.
 */
#include "tests/videostream/support/gst_receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

namespace velmor::videostream::testing {
namespace {

// Copies the SDP text into a std::string and frees GLib's copy; a null result becomes an empty
// string.
std::string sdpText(const GstSDPMessage* sdp) {
  gchar* text = gst_sdp_message_as_text(sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Waits for a webrtcbin reply; test code, so no time limit beyond the test's own.
const GstStructure* waitReply(GstPromise* promise) {
  // Blocks until webrtcbin answers; the reply stays owned by the promise, so callers read it
  // before unreffing the promise.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
  return gst_promise_get_reply(promise);
}

}  // namespace

// State shared between the caller's thread and GStreamer's callback threads; the callbacks get a
// raw Impl pointer as user data.
struct GstReceiver::Impl : std::enable_shared_from_this<Impl> {
  ReceiverOptions options;
  ReceiverSender send;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;

  // Guards decoded, latest, handler, codec, remoteSet and pendingCandidates.
  std::mutex mu;
  std::condition_variable cv;
  uint64_t decoded = 0;
  std::optional<DecodedFrame> latest;
  std::function<void(const DecodedFrame&)> handler;
  std::string codec;
  bool remoteSet = false;
  // Candidates that arrived before the remote description was set, as (m-line index, candidate
  // text).
  std::vector<std::pair<unsigned, std::string>> pendingCandidates;

  ~Impl() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }

  void build() {
    // gst_init may be called more than once; it does its work only on the first call.
    gst_init(nullptr, nullptr);
    pipeline = gst_pipeline_new("receiver");
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    // Max-bundle carries all media over one transport, so a single set of candidates serves the
    // session.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (options.addLoopbackCandidates) {
      GObject* ice = nullptr;
      g_object_get(webrtc, "ice-agent", &ice, nullptr);
      NiceAgent* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      NiceAddress addr;
      nice_address_init(&addr);
      nice_address_set_from_string(&addr, "127.0.0.1");
      nice_agent_add_local_address(agent, &addr);
      g_object_unref(agent);
      g_object_unref(ice);
    }
    // User data: a raw pointer, valid because the pipeline is stopped before this object goes.
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Impl::onIceCandidate), this);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Impl::onWebrtcPad), this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }

  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // An empty candidate string is not forwarded.
    if (!candidate || !*candidate) return;
    // The mid is always "video0", whatever m-line index the candidate belongs to.
    nlohmann::json j{{"candidate", candidate}, {"sdpMLineIndex", mline}, {"sdpMid", "video0"}};
    self->send("ice", j.dump());
  }

  static void onWebrtcPad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only source pads carry incoming media to decode.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // Falls back to querying the pad when no caps have been negotiated on it yet.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    if (caps && gst_caps_get_size(caps) > 0) {
      const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
      std::lock_guard lock(self->mu);
      self->codec = name ? name : "";
    }
    if (caps) gst_caps_unref(caps);

    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* bgrx = gst_caps_from_string("video/x-raw, format=(string)BGRx");
    g_object_set(filter, "caps", bgrx, nullptr);
    gst_caps_unref(bgrx);
    // With sync off, samples are delivered as soon as they are decoded; with at most two queued
    // and drop on, old samples are discarded when the callback falls behind.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Impl::onSample;
    // `self` is the user data passed to onSample; no destroy notify is given.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
    gst_bin_add_many(GST_BIN(self->pipeline), decode, convert, filter, sink, nullptr);
    // decodebin is linked later, because its source pad appears only once the stream type is
    // known.
    gst_element_link_many(convert, filter, sink, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convert) {
                       GstPad* in = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
                       // Only the first decoded pad is linked, since convert has a single sink
                       // pad.
                       if (!gst_pad_is_linked(in)) gst_pad_link(pad, in);
                       gst_object_unref(in);
                     }),
                     convert);
    // Elements added to a running pipeline stay in NULL until synced; the sink is synced first so
    // that downstream is ready before data flows.
    for (GstElement* e : {sink, filter, convert, decode}) gst_element_sync_state_with_parent(e);
    GstPad* in = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  }

  // Every sample is counted, even when its caps cannot be parsed and the frame has no size.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    DecodedFrame frame;
    frame.arrived = std::chrono::steady_clock::now();
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      frame.width = GST_VIDEO_INFO_WIDTH(&info);
      frame.height = GST_VIDEO_INFO_HEIGHT(&info);
      frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (self->options.keepPixels && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Copies stride × height bytes, e.g. 5120 × 720 for a 1280×720 BGRx frame.
        frame.bgrx.assign(map.data, map.data + static_cast<size_t>(frame.stride) * frame.height);
        gst_buffer_unmap(buffer, &map);
      } else if (!self->options.keepPixels) {
        // Handlers that only read a few rows get them without a full copy.
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          // Without keepPixels only the first 64 rows are copied, capped at the buffer size.
          frame.bgrx.assign(map.data,
                            map.data + std::min<size_t>(map.size, static_cast<size_t>(frame.stride) * 64));
          gst_buffer_unmap(buffer, &map);
        }
      }
    }
    gst_sample_unref(sample);
    // The handler is copied under the lock and called without it, so it can call back into this
    // receiver without deadlocking.
    std::function<void(const DecodedFrame&)> handler;
    {
      std::lock_guard lock(self->mu);
      ++self->decoded;
      handler = self->handler;
    }
    if (handler) handler(frame);
    {
      std::lock_guard lock(self->mu);
      // Storing `latest` after the handler runs means a waiter is woken only once the handler has
      // seen the frame.
      self->latest = std::move(frame);
      self->cv.notify_all();
    }
    return GST_FLOW_OK;
  }

  Status handleOffer(std::string_view json) {
    // Parsing without exceptions returns a discarded value for invalid JSON.
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.contains("sdp")) return Error{"bad offer"};
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(j["sdp"].get<std::string>().c_str(), &sdp);
    // A receive-only transceiver whose caps list only the accepted encodings, added before the
    // remote description, limits what the answer can keep.
    if (!options.acceptCodecs.empty()) {
      std::string caps;
      for (const auto& name : options.acceptCodecs) {
        // With {"H264", "VP8"} this joins two RTP caps structures with "; ".
        if (!caps.empty()) caps += "; ";
        caps +=
            "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)" + name;
      }
      GstCaps* c = gst_caps_from_string(caps.c_str());
      GstWebRTCRTPTransceiver* trans = nullptr;
      g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, c,
                            &trans);
      gst_caps_unref(c);
      if (trans) gst_object_unref(trans);
    }
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, p);
    gst_webrtc_session_description_free(offer);
    // The result of setting the remote description is not checked; a failure shows up as no
    // answer.
    waitReply(p);
    gst_promise_unref(p);

    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, p);
    const GstStructure* reply = waitReply(p);
    GstWebRTCSessionDescription* answer = nullptr;
    // The answer is copied out of the reply structure and is freed below.
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(p);
    if (!answer) return Error{"receiver made no answer"};
    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", answer, p);
    waitReply(p);
    gst_promise_unref(p);
    const std::string text = sdpText(answer->sdp);
    gst_webrtc_session_description_free(answer);

    // Setting remoteSet and taking the queue under one lock makes a concurrent candidate either
    // join the queue or be added directly, and never both.
    std::vector<std::pair<unsigned, std::string>> pending;
    {
      std::lock_guard lock(mu);
      remoteSet = true;
      pending.swap(pendingCandidates);
    }
    // The answer goes out before the queued candidates are applied.
    send("answer", nlohmann::json{{"type", "answer"}, {"sdp", text}}.dump());
    for (const auto& [mline, c] : pending)
      g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, c.c_str());
    return Status::success();
  }

  Status handleCandidate(std::string_view json) {
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded()) return Error{"bad candidate"};
    // A missing or empty candidate is accepted and ignored.
    const std::string c = j.value("candidate", "");
    if (c.empty()) return Status::success();
    // A missing m-line index defaults to 0.
    const unsigned mline = j.value("sdpMLineIndex", 0u);
    {
      std::lock_guard lock(mu);
      if (!remoteSet) {
        pendingCandidates.emplace_back(mline, c);
        return Status::success();
      }
    }
    g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, c.c_str());
    return Status::success();
  }
};

// Options and sender are set before build(), because build reads the options and the callbacks use
// the sender.
GstReceiver::GstReceiver(ReceiverOptions options, ReceiverSender send) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->send = std::move(send);
  impl_->build();
}

GstReceiver::~GstReceiver() {
  // Stop the pipeline first so that no callback runs into a half-destroyed object.
  gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
}

// Any kind other than "offer" or "ice" is reported as an error.
Status GstReceiver::handleSignal(std::string_view kind, std::string_view data) {
  if (kind == "offer") return impl_->handleOffer(data);
  if (kind == "ice") return impl_->handleCandidate(data);
  return Error{"receiver: unexpected signal " + std::string(kind)};
}

std::optional<DecodedFrame> GstReceiver::waitForFrame(
    std::chrono::milliseconds timeout, const std::function<bool(const DecodedFrame&)>& accept) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(impl_->mu);
  // Only frames decoded after this call count, because `seen` starts at the current count.
  uint64_t seen = impl_->decoded;
  while (true) {
    // Waking requires both a new count and a stored frame; the shared deadline bounds all rounds
    // together.
    if (!impl_->cv.wait_until(lock, deadline, [&] { return impl_->decoded != seen && impl_->latest; })) {
      return std::nullopt;
    }
    seen = impl_->decoded;
    // A rejected frame is skipped, and the loop waits for the next one.
    if (!accept || accept(*impl_->latest)) return impl_->latest;
  }
}

void GstReceiver::setFrameHandler(std::function<void(const DecodedFrame&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

uint64_t GstReceiver::framesDecoded() const {
  std::lock_guard lock(impl_->mu);
  return impl_->decoded;
}

std::string GstReceiver::receivedCodec() const {
  std::lock_guard lock(impl_->mu);
  return impl_->codec;
}

std::string GstReceiver::connectionState() const {
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(impl_->webrtc, "connection-state", &s, nullptr);
  // Names follow the enum's order from new to closed; any other value gives "unknown".
  static const char* kNames[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
  return s >= 0 && s <= 5 ? kNames[s] : "unknown";
}

}  // namespace velmor::videostream::testing
