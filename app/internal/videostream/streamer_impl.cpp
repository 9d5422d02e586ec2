// Pipeline life cycle, ICE agent set-up and connection state.
#include "app/internal/videostream/streamer_impl.h"

#include <gst/webrtc/webrtc.h>

#include <random>

#include "app/internal/gst/ice_agent.h"
#include "app/internal/gst/pipeline_bus.h"
#include "app/internal/gst/webrtcbin_servers.h"
#include "app/internal/gst/webrtcbin_state.h"
#include "common/log.h"

namespace velmor::videostream {
namespace {

uint32_t randomSsrc() {
  std::random_device rd;
  return std::uniform_int_distribution<uint32_t>(1, 0xFFFFFFF0u)(rd);
}

}  // namespace

VideoStreamer::Impl::Impl(std::string peer, std::vector<ICEServerConfig> iceServers, SignalSender send,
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
    auto ice = gst::toIceUris(iceServers_);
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
  Status sent = send_(VideoStreamer::kOfferKind, gst::encodeSessionDescription({"offer", sdp}));
  // Candidates found meanwhile were held back: one must not reach the viewer before the offer.
  loop_.post([weak = weak_from_this(), sdp = std::move(sdp)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& candidate : self->localCandidates_.described(std::move(sdp)))
      self->sendCandidate(candidate);
  });
  if (!sent) return wrap("send offer", sent.error());
  log::info("video stream offered", {{"peer", peer_}, {"codecs", offered_.size()}});
  return Status::success();
}

Status VideoStreamer::Impl::buildPipeline(const gst::IceUris& ice) {
  pipeline_ = gst_pipeline_new("videostream");
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) return Error{"cannot create webrtcbin"};
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // An encoder error ends the picture, so errors are worth a warning here.
  gst::dropBusMessages(pipeline_, "video pipeline error", log::Level::kWarn);

  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // The other servers may still do; the stream goes on without the refused one.
  for (const auto& uri : gst::setIceServers(webrtc_, ice)) {
    log::warn("video turn server rejected", {{"peer", peer_}, {"server", uri}});
  }
  auto agent = gst::configureIceAgent(webrtc_, {.addLoopbackCandidates = options_.addLoopbackCandidates});
  if (!agent) return agent.error();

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
  // Offers retransmission (NACK + RTX): on a lossy link a lost packet is sent again within a
  // round trip, instead of the viewer freezing until the next keyframe.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "do-nack")) {
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
  }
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

void VideoStreamer::Impl::onConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
  auto self = gst::owner<Impl>(data);
  if (!self) return;
  self->loop_.post([weak = self->weak_from_this(), s = gst::connectionStateOf(webrtc)] {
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
  s.framesLimited = counters_->framesLimited;
  std::lock_guard lock(infoMu_);
  s.codec = codecName_;
  s.encoder = encoderName_;
  s.targetKbps = decision_.bitrateKbps;
  s.maxFps = decision_.maxFps;
  s.scaleStep = decision_.scaleStep;
  s.sentKbps = sentKbps_;
  s.lossShare = lossShare_;
  s.rttMs = rttMs_;
  return s;
}

}  // namespace velmor::videostream
