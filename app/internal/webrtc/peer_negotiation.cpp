// Offer/answer, remote descriptions and trickled candidates.
#include <gst/sdp/sdp.h>

#include "app/internal/webrtc/peer_core.h"
#include "app/internal/webrtc/signal_json.h"
#include "common/log.h"

namespace velmor::webrtc {
namespace {

// webrtcbin answers within milliseconds; this only bounds a wait on a stack that stopped answering.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

unsigned mediaSectionCount(std::string_view sdp) {
  unsigned n = 0;
  for (size_t pos = 0; (pos = sdp.find("m=", pos)) != std::string_view::npos; pos += 2) {
    if (pos == 0 || sdp[pos - 1] == '\n') ++n;
  }
  return n;
}

}  // namespace

Status Peer::Core::createAndSendDescription(bool offer) {
  const char* createStep = offer ? "create offer" : "create answer";
  if (isClosing()) return wrap(createStep, Error{"peer connection closed"});

  GstWebRTCSessionDescription* desc = nullptr;
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, reply.promise());
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap(createStep, r.error());
    if (!*r || !gst_structure_get(*r, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc,
                                  nullptr)) {
      return wrap(createStep, Error{"webrtcbin returned no session description"});
    }
  }
  std::unique_ptr<GstWebRTCSessionDescription, decltype(&gst_webrtc_session_description_free)> owned(
      desc, &gst_webrtc_session_description_free);
  {
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc_, "set-local-description", desc, reply.promise());
    auto r = reply.wait(kReplyTimeout);
    if (!r) return wrap("set local description", r.error());
  }
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  const std::string sdp = text ? text : "";
  g_free(text);
  {
    std::lock_guard lock(negotiationMu_);
    localSdp_ = sdp;
  }
  const std::string json = encodeSessionDescription({offer ? "offer" : "answer", sdp});
  Status sent = send_(offer ? kOfferKind : kAnswerKind, targetId_, json);
  // Candidates found meanwhile were held back so that the peer never gets one before the
  // description it belongs to.
  events_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushCandidates();
  });
  return sent;
}

Status Peer::Core::setRemoteDescription(const std::string& json) {
  auto decoded = decodeSessionDescription(json);
  if (!decoded) return wrap("unmarshal sdp", decoded.error());
  if (isClosing()) return Error{"peer connection closed"};

  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (decoded->type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  if (decoded->type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  if (decoded->type == "rollback") type = GST_WEBRTC_SDP_TYPE_ROLLBACK;

  GstSDPMessage* sdp = nullptr;
  if (decoded->sdp.empty() || mediaSectionCount(decoded->sdp) == 0 ||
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
  auto decoded = decodeCandidate(json);
  if (!decoded) return wrap("unmarshal ice candidate", decoded.error());
  if (isClosing()) return Error{"peer connection closed"};

  std::string remoteSdp;
  {
    std::lock_guard lock(negotiationMu_);
    // webrtcbin would queue it silently; the caller is told instead, as other stacks do.
    if (!remoteDescriptionSet_) return Error{"remote description not set"};
    remoteSdp = remoteSdp_;
  }
  std::string candidate = decoded->candidate;
  if (candidate.empty()) return Status::success();  // end of candidates: nothing to add
  if (candidate.starts_with("a=")) candidate.erase(0, 2);
  if (!candidate.starts_with("candidate:") || candidate.find(" typ ") == std::string::npos) {
    return Error{"invalid ice candidate \"" + decoded->candidate + "\""};
  }

  unsigned mline = 0;
  if (decoded->sdpMLineIndex) {
    mline = *decoded->sdpMLineIndex;
  } else if (decoded->sdpMid) {
    auto found = mediaSectionOfMid(remoteSdp, *decoded->sdpMid);
    if (!found) return Error{"ice candidate for unknown sdpMid \"" + *decoded->sdpMid + "\""};
    mline = *found;
  } else {
    return Error{"ice candidate has neither sdpMid nor sdpMLineIndex"};
  }
  if (mline >= mediaSectionCount(remoteSdp)) {
    return Error{"ice candidate for media section " + std::to_string(mline) + ", which does not exist"};
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
  return Status::success();
}

void Peer::Core::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto self = gst::owner<Core>(data);
  if (!self || !candidate || !*candidate) return;  // an empty candidate marks the end: not sent
  self->events_->post([weak = self->weak_from_this(), mline, c = std::string(candidate)] {
    if (auto self = weak.lock()) self->sendCandidate(mline, c);
  });
}

void Peer::Core::sendCandidate(unsigned mline, const std::string& candidate) {
  if (!descriptionSent_) {
    pendingCandidates_.emplace_back(mline, candidate);
    return;
  }
  std::string localSdp;
  {
    std::lock_guard lock(negotiationMu_);
    localSdp = localSdp_;
  }
  CandidateInit init;
  init.candidate = candidate.starts_with("a=") ? candidate.substr(2) : candidate;
  init.sdpMLineIndex = static_cast<uint16_t>(mline);
  init.sdpMid = midOfMediaSection(localSdp, mline);
  init.usernameFragment = ufragOfCandidate(init.candidate);
  if (!init.usernameFragment) init.usernameFragment = iceUfragOfMediaSection(localSdp, mline);
  Status st = send_(kIceKind, targetId_, encodeCandidate(init));
  if (!st) log::debug("send ice candidate", {{"err", st.errorText()}});
}

void Peer::Core::flushCandidates() {
  descriptionSent_ = true;
  auto pending = std::move(pendingCandidates_);
  pendingCandidates_.clear();
  for (const auto& [mline, candidate] : pending) sendCandidate(mline, candidate);
}

}  // namespace velmor::webrtc
