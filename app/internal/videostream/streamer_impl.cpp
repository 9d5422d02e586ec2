// Pipeline life cycle, ICE agent set-up and connection state.
#include "app/internal/videostream/streamer_impl.h"

#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <random>

#include "common/log.h"

namespace velmor::videostream {
namespace {

// Bus messages are not read (webrtcbin reports through signals and properties) but would pile up;
// errors are logged, since an encoder error ends the picture.
GstBusSyncReply dropBusMessage(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    log::warn("video pipeline error", {{"element", GST_OBJECT_NAME(GST_MESSAGE_SRC(message))},
                                       {"err", err && err->message ? err->message : ""}});
    g_clear_error(&err);
  }
  // A dropped message belongs to the handler; leaked, it keeps its source element alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

ConnectionState fromStack(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return ConnectionState::kNew;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return ConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return ConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return ConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return ConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return ConnectionState::kClosed;
  }
  return ConnectionState::kNew;
}

uint32_t randomSsrc() {
  std::random_device rd;
  return std::uniform_int_distribution<uint32_t>(1, 0xFFFFFFF0u)(rd);
}

}  // namespace

VideoStreamer::Impl::Impl(std::string peer, std::vector<IceServer> iceServers, SignalSender send,
                          VideoStreamerOptions options, StateCallback onState)
    : peer_(std::move(peer)),
      iceServers_(std::move(iceServers)),
      send_(std::move(send)),
      options_(std::move(options)),
      onState_(std::move(onState)),
      counters_(std::make_shared<StreamCounters>()),
      feed_(counters_) {}

VideoStreamer::Impl::~Impl() {
  stop();
}

Status VideoStreamer::Impl::start() {
  std::string sdp;
  {
    std::lock_guard lock(lifecycleMu_);
    if (phase_ == Phase::kStopped) return Error{"video streamer stopped"};
    if (phase_ != Phase::kIdle) return Error{"video streamer already started"};
    if (Status st = checkAvailable(); !st) return st;
    auto ice = toIceUris(iceServers_);
    if (!ice) return ice.error();
    offered_ = offeredCodecs(options_.codecs);
    ssrc_ = randomSsrc();
    if (Status st = buildPipeline(*ice); !st) return wrap("build video pipeline", st.error());
    phase_ = Phase::kOffering;
    auto offer = createOffer();
    if (!offer) return offer.error();
    sdp = std::move(*offer);
    // Set before the offer leaves: the answer may come back before send_ returns.
    phase_ = Phase::kOffered;
  }
  Status sent = send_(VideoStreamer::kOfferKind, encodeDescription({"offer", sdp}));
  loop_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushLocalCandidates();
  });
  if (!sent) return wrap("send offer", sent.error());
  log::info("video stream offered", {{"peer", peer_}, {"codecs", offered_.size()}});
  return Status::success();
}

Status VideoStreamer::Impl::buildPipeline(const IceUris& ice) {
  pipeline_ = gst_pipeline_new("videostream");
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) return Error{"cannot create webrtcbin"};
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, dropBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!ice.stunServer.empty()) g_object_set(webrtc_, "stun-server", ice.stunServer.c_str(), nullptr);
  for (const auto& uri : ice.turnServers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
    if (!added) log::warn("video turn server rejected", {{"peer", peer_}});
  }
  if (Status st = configureIceAgent(); !st) return st;

  // One send-only video section whose codecs are ours to list; the encoder branch is linked to this
  // pad once the answer has chosen.
  sinkPad_ = gst_element_request_pad_simple(webrtc_, "sink_%u");
  if (!sinkPad_) return Error{"webrtcbin gives no sink pad"};
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sinkPad_, "transceiver", &transceiver, nullptr);
  if (!transceiver) return Error{"webrtcbin sink pad has no transceiver"};
  GstCaps* prefs = gst_caps_from_string(offerCapsText(offered_, ssrc_).c_str());
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
               prefs, nullptr);
  gst_caps_unref(prefs);
  gst_object_unref(transceiver);

  auto self = shared_from_this();
  signals_.connect(webrtc_, "on-ice-candidate", G_CALLBACK(&Impl::onIceCandidate), self);
  signals_.connect(webrtc_, "notify::connection-state", G_CALLBACK(&Impl::onConnectionState), self);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Error{"cannot start webrtcbin"};
  }
  return Status::success();
}

Status VideoStreamer::Impl::configureIceAgent() {
  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (!ice) return Error{"webrtcbin has no ICE agent"};
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  g_object_unref(ice);
  if (!agent) return Error{"webrtcbin's ICE agent is not libnice"};

  // UPnP would ask the LAN's router for port mappings; nothing here needs that.
  g_object_set(agent, "upnp", FALSE, nullptr);
  if (options_.addLoopbackCandidates) {
    // Once one address is set libnice gathers on set addresses only, so the usual ones go in too.
    GList* ips = nice_interfaces_get_local_ips(FALSE);
    std::vector<std::string> addresses;
    for (GList* i = ips; i; i = i->next) addresses.emplace_back(static_cast<const char*>(i->data));
    g_list_free_full(ips, g_free);
    addresses.emplace_back("127.0.0.1");
    for (const auto& text : addresses) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, text.c_str())) nice_agent_add_local_address(agent, &addr);
    }
  }
  g_object_unref(agent);
  return Status::success();
}

void VideoStreamer::Impl::onConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
  auto self = gst::owner<Impl>(data);
  if (!self) return;
  GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &raw, nullptr);
  self->loop_.post([weak = self->weak_from_this(), s = fromStack(raw)] {
    if (auto self = weak.lock()) self->handleState(s);
  });
}

void VideoStreamer::Impl::handleState(ConnectionState s) {
  {
    std::lock_guard lock(lifecycleMu_);
    if (phase_ == Phase::kStopped || reported_.load() == s) return;
    reported_ = s;
    const bool connected = s == ConnectionState::kConnected;
    feed_.setOpen(connected && branch_);
    // The viewer can show nothing until a keyframe arrives, and the encoder may be mid-GOP from an
    // earlier connection.
    if (connected && branch_) branch_->forceKeyframe();
  }
  log::info("video stream state", {{"state", connectionStateName(s)}, {"peer", peer_}});
  if (onState_) onState_(s);
}

void VideoStreamer::Impl::stop() {
  promises_.interruptAll();  // lets a start() or handleSignal() waiting on webrtcbin return
  feed_.detach();
  {
    std::lock_guard lock(lifecycleMu_);
    if (phase_ != Phase::kStopped) {
      const bool started = pipeline_ != nullptr;
      phase_ = Phase::kStopped;
      if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
      signals_.disconnectAll();
      feed_.detach();  // an answer may have attached it meanwhile
      branch_.reset();
      if (sinkPad_) {
        gst_element_release_request_pad(webrtc_, sinkPad_);
        gst_object_unref(sinkPad_);
        sinkPad_ = nullptr;
      }
      if (pipeline_) gst_object_unref(pipeline_);
      pipeline_ = nullptr;
      webrtc_ = nullptr;
      // Like a browser's close(), this reports no state change of its own.
      reported_ = ConnectionState::kClosed;
      if (started) log::info("video stream stopped", {{"peer", peer_}});
    }
  }
  loop_.stop();
}

VideoStreamerStats VideoStreamer::Impl::stats() const {
  VideoStreamerStats s;
  s.framesIn = counters_->framesIn;
  s.framesIdle = counters_->framesIdle;
  s.framesDropped = counters_->framesDropped;
  s.framesQueued = counters_->framesQueued;
  s.framesEncoded = counters_->framesEncoded;
  std::lock_guard lock(infoMu_);
  s.codec = codecName_;
  s.encoder = encoderName_;
  return s;
}

}  // namespace velmor::videostream
