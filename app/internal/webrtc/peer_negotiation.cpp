// Offer/answer, remote descriptions and trickled candidates.
#include <gst/sdp/sdp.h>

#include "app/internal/gst/sdp.h"
#include "app/internal/gst/signal_json.h"
#include "app/internal/gst/trickle.h"
#include "app/internal/gst/webrtcbin_description.h"
#include "app/internal/webrtc/peer_core.h"
#include "common/log.h"

namespace velmor::webrtc {
namespace {

// webrtcbin answers within milliseconds; this only bounds a wait on a stack that stopped answering.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

}  // namespace

Status Peer::Core::createAndSendDescription(bool offer) {
  if (isClosing()) return wrap(offer ? "create offer" : "create answer", Error{"peer connection closed"});

  auto created = gst::createLocalDescription(webrtc_, promises_, offer, kReplyTimeout);
  if (!created) return created.error();
  std::string sdp = std::move(*created);
  const std::string json = gst::encodeSessionDescription({offer ? "offer" : "answer", sdp});
  Status sent = send_(offer ? kOfferKind : kAnswerKind, targetId_, json);
  // Candidates found meanwhile were held back so that the peer never gets one before the
  // description it belongs to.
  events_->post([weak = weak_from_this(), sdp = std::move(sdp)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& candidate : self->localCandidates_.described(std::move(sdp)))
      self->sendCandidate(candidate);
  });
  return sent;
}

Status Peer::Core::setRemoteDescription(const std::string& json) {
  auto decoded = gst::decodeSessionDescription(json);
  if (!decoded) return wrap("unmarshal sdp", decoded.error());
  if (isClosing()) return Error{"peer connection closed"};

  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (decoded->type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  if (decoded->type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  if (decoded->type == "rollback") type = GST_WEBRTC_SDP_TYPE_ROLLBACK;

  GstSDPMessage* sdp = nullptr;
  if (decoded->sdp.empty() || gst::mediaSectionCount(decoded->sdp) == 0 ||
      gst_sdp_message_new_from_text(decoded->sdp.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return Error{"invalid session description: no media section"};
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);  // takes sdp
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, reply.promise());
    gst_webrtc_session_description_free(desc);
    auto r = reply.wait(kReplyTimeout);
    if (!r) return r.error();
  }
  std::lock_guard lock(negotiationMu_);
  remoteSdp_ = decoded->sdp;
  remoteDescriptionSet_ = true;
  return Status::success();
}

Status Peer::Core::addIceCandidate(const std::string& json) {
  auto decoded = gst::decodeCandidate(json);
  if (!decoded) return wrap("unmarshal ice candidate", decoded.error());
  if (isClosing()) return Error{"peer connection closed"};

  std::string remoteSdp;
  {
    std::lock_guard lock(negotiationMu_);
    // webrtcbin would queue it silently; the caller is told instead, as other stacks do.
    if (!remoteDescriptionSet_) return Error{"remote description not set"};
    remoteSdp = remoteSdp_;
  }
  if (decoded->candidate.empty()) return Status::success();  // end of candidates: nothing to add
  auto mline = gst::mediaSectionOfCandidate(*decoded, remoteSdp);
  if (!mline) return mline.error();
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", *mline, decoded->candidate.c_str());
  return Status::success();
}

void Peer::Core::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto self = gst::owner<Core>(data);
  if (!self || !candidate || !*candidate) return;  // an empty candidate marks the end: not sent
  self->events_->post([weak = self->weak_from_this(), mline, c = std::string(candidate)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (auto json = self->localCandidates_.add(mline, std::move(c))) self->sendCandidate(*json);
  });
}

void Peer::Core::sendCandidate(const std::string& json) {
  Status st = send_(kIceKind, targetId_, json);
  if (!st) log::debug("send ice candidate", {{"err", st.errorText()}});
}

}  // namespace velmor::webrtc
