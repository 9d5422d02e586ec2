// The offer, the viewer's answer and the candidates of both sides.
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "app/internal/gst/trickle.h"
#include "app/internal/gst/webrtcbin_description.h"
#include "app/internal/videostream/streamer_impl.h"
#include "common/log.h"

namespace velmor::videostream {
namespace {

// webrtcbin replies within milliseconds; this bounds a wait on a stack that stopped answering.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

}  // namespace

// Callers hold lifecycleMu_. The wait is bounded by kReplyTimeout and runs on promises_, which
// stop() interrupts, so a silent webrtcbin cannot hold the lock indefinitely.
Result<std::string> VideoStreamer::Impl::createOffer() {
  return gst::createLocalDescription(webrtc_, promises_, true, kReplyTimeout);
}

// The JSON is decoded and its type checked before the lock is taken. The phase checks then reject,
// in order, a stopped streamer, a second answer, and an answer with no offer sent yet. The codec
// is chosen from offered_ before webrtcbin sees anything, so an answer that names no offered codec
// leaves the phase at kOffered.
Status VideoStreamer::Impl::handleAnswer(std::string_view json) {
  auto answer = gst::decodeSessionDescription(json);
  if (!answer) return wrap("unmarshal sdp", answer.error());
  if (answer->type != "answer") return Error{"expected an answer, got \"" + answer->type + "\""};

  std::lock_guard lock(lifecycleMu_);
  if (phase_ == Phase::kStopped) return Error{"video streamer stopped"};
  if (phase_ == Phase::kAnswered) return Error{"video stream already answered"};
  if (phase_ != Phase::kOffered) return Error{"no video offer awaits an answer"};
  auto chosen = chooseFromAnswer(answer->sdp, offered_);
  if (!chosen) return chosen.error();

  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(answer->sdp.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return Error{"invalid answer sdp"};
  }
  // The session description takes ownership of `sdp`, so freeing `desc` also frees the parsed
  // message.
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  {
    // `desc` is freed right after the emit, before the wait. The wait runs with lifecycleMu_ held.
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, reply.promise());
    gst_webrtc_session_description_free(desc);
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap("set remote description", r.error());
  }
  // The phase moves to kAnswered only after webrtcbin accepts the description. remoteSdp_ is kept
  // so that later candidates can be mapped to their media section.
  remoteSdp_ = answer->sdp;
  phase_ = Phase::kAnswered;

  BranchSpec spec;
  spec.codec = *chosen;
  spec.ssrc = ssrc_;
  spec.bitrateKbps = initialBitrateKbps(options_);
  // A keyframe interval of 0 or less becomes 1, which makes every frame a keyframe.
  spec.keyframeIntervalFrames = std::max(1, options_.keyframeIntervalFrames);
  spec.hardwareEncoders = options_.hardwareEncoders;
  spec.conversion = options_.conversion;
  auto branch = EncoderBranch::build(GST_BIN(pipeline_), sinkPad_, spec, counters_);
  if (!branch) return wrap("build video encoder", branch.error());
  branch_ = std::move(*branch);
  feed_.attach(branch_->appsrc(), options_.conversion);
  {
    std::lock_guard info(infoMu_);
    codecName_ = encodingName(chosen->codec);
    encoderName_ = branch_->encoderName();
  }
  startRateControl();
  log::info("video stream answered",
            {{"peer", peer_}, {"codec", encodingName(chosen->codec)}, {"encoder", branch_->encoderName()}});
  // If the connection reported kConnected before the answer arrived, the feed opens here; the
  // forced keyframe gives the viewer a picture to start from.
  if (reported_.load() == ConnectionState::kConnected) {
    feed_.setOpen(true);
    branch_->forceKeyframe();
  }

  // Candidates are applied in arrival order. A failure is only logged, so one bad candidate does
  // not fail the answer.
  auto pending = std::move(pendingRemote_);
  pendingRemote_.clear();
  for (const auto& c : pending) {
    if (Status st = addRemoteCandidate(c); !st) log::debug("video ice candidate", {{"err", st.errorText()}});
  }
  return Status::success();
}

Status VideoStreamer::Impl::handleCandidate(std::string_view json) {
  auto c = gst::decodeCandidate(json);
  if (!c) return wrap("unmarshal ice candidate", c.error());
  // An empty candidate is handled before the lock and never buffered.
  if (c->candidate.empty()) return Status::success();  // end of candidates: nothing to add
  std::lock_guard lock(lifecycleMu_);
  if (phase_ == Phase::kStopped) return Error{"video streamer stopped"};
  // The viewer sends candidates right after its answer; they may overtake it on the way here.
  if (phase_ != Phase::kAnswered) {
    pendingRemote_.push_back(std::move(*c));
    return Status::success();
  }
  return addRemoteCandidate(*c);
}

Status VideoStreamer::Impl::addRemoteCandidate(const gst::IceCandidate& c) {
  // Requires remoteSdp_, so it is called only in kAnswered with lifecycleMu_ held.
  auto mline = gst::mediaSectionOfCandidate(c, remoteSdp_);
  if (!mline) return mline.error();
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", *mline, c.candidate.c_str());
  return Status::success();
}

// Runs on a webrtcbin thread and only posts to the loop. The weak reference lets a posted
// candidate lapse once Impl is gone. localCandidates_ is touched only on the loop and may return
// nothing, in which case nothing is sent.
void VideoStreamer::Impl::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto self = gst::owner<Impl>(data);
  if (!self || !candidate || !*candidate) return;  // the empty one marks the end: not sent
  self->loop_.post([weak = self->weak_from_this(), mline, c = std::string(candidate)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (auto json = self->localCandidates_.add(mline, std::move(c))) self->sendCandidate(*json);
  });
}

void VideoStreamer::Impl::sendCandidate(const std::string& json) {
  // A send failure is only logged; candidates keep flowing.
  Status st = send_(VideoStreamer::kIceKind, json);
  if (!st) log::debug("send video ice candidate", {{"err", st.errorText()}});
}

}  // namespace velmor::videostream
