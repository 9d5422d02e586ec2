// The offer, the viewer's answer and the candidates of both sides.
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "app/internal/videostream/streamer_impl.h"
#include "common/log.h"

namespace velmor::videostream {
namespace {

// webrtcbin replies within milliseconds; this bounds a wait on a stack that stopped answering.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

}  // namespace

Result<std::string> VideoStreamer::Impl::createOffer() {
  GstWebRTCSessionDescription* offer = nullptr;
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, reply.promise());
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap("create offer", r.error());
    if (!*r || !gst_structure_get(*r, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr)) {
      return wrap("create offer", Error{"webrtcbin returned no offer"});
    }
  }
  std::unique_ptr<GstWebRTCSessionDescription, decltype(&gst_webrtc_session_description_free)> owned(
      offer, &gst_webrtc_session_description_free);
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "set-local-description", offer, reply.promise());
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap("set local description", r.error());
  }
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  std::string sdp = text ? text : "";
  g_free(text);
  std::lock_guard lock(infoMu_);
  localSdp_ = sdp;
  return sdp;
}

Status VideoStreamer::Impl::handleAnswer(std::string_view json) {
  auto answer = decodeDescription(json);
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
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, reply.promise());
    gst_webrtc_session_description_free(desc);
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap("set remote description", r.error());
  }
  remoteSdp_ = answer->sdp;
  phase_ = Phase::kAnswered;

  BranchSpec spec;
  spec.codec = *chosen;
  spec.ssrc = ssrc_;
  spec.bitrateKbps = std::clamp(options_.bitrateKbps, 300, 20000);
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
  log::info("video stream answered",
            {{"peer", peer_}, {"codec", encodingName(chosen->codec)}, {"encoder", branch_->encoderName()}});
  if (reported_.load() == ConnectionState::kConnected) {
    feed_.setOpen(true);
    branch_->forceKeyframe();
  }

  auto pending = std::move(pendingRemote_);
  pendingRemote_.clear();
  for (const auto& c : pending) {
    if (Status st = addRemoteCandidate(c); !st) log::debug("video ice candidate", {{"err", st.errorText()}});
  }
  return Status::success();
}

Status VideoStreamer::Impl::handleCandidate(std::string_view json) {
  auto c = decodeCandidate(json);
  if (!c) return wrap("unmarshal ice candidate", c.error());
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

Status VideoStreamer::Impl::addRemoteCandidate(const IceCandidate& c) {
  unsigned mline = 0;
  if (c.sdpMLineIndex) {
    mline = *c.sdpMLineIndex;
  } else if (c.sdpMid) {
    auto found = mediaSectionOfMid(remoteSdp_, *c.sdpMid);
    if (!found) return Error{"ice candidate for unknown sdpMid \"" + *c.sdpMid + "\""};
    mline = *found;
  }
  if (mline >= mediaSectionCount(remoteSdp_)) {
    return Error{"ice candidate for media section " + std::to_string(mline) + ", which does not exist"};
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, c.candidate.c_str());
  return Status::success();
}

void VideoStreamer::Impl::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto self = gst::owner<Impl>(data);
  if (!self || !candidate || !*candidate) return;  // the empty one marks the end: not sent
  self->loop_.post([weak = self->weak_from_this(), mline, c = std::string(candidate)] {
    if (auto self = weak.lock()) self->sendCandidate(mline, c);
  });
}

void VideoStreamer::Impl::sendCandidate(unsigned mline, const std::string& candidate) {
  if (!offerSent_) {
    // A candidate must not reach the viewer before the offer it belongs to.
    pendingLocal_.emplace_back(mline, candidate);
    return;
  }
  IceCandidate c;
  c.candidate = candidate.starts_with("a=") ? candidate.substr(2) : candidate;
  c.sdpMLineIndex = mline;
  {
    std::lock_guard lock(infoMu_);
    c.sdpMid = midOfMediaSection(localSdp_, mline);
  }
  Status st = send_(VideoStreamer::kIceKind, encodeCandidate(c));
  if (!st) log::debug("send video ice candidate", {{"err", st.errorText()}});
}

void VideoStreamer::Impl::flushLocalCandidates() {
  offerSent_ = true;
  auto pending = std::move(pendingLocal_);
  pendingLocal_.clear();
  for (const auto& [mline, candidate] : pending) sendCandidate(mline, candidate);
}

}  // namespace velmor::videostream
