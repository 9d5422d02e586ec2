#include "app/internal/gst/webrtcbin_description.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace velmor::gst {

Result<std::string> createLocalDescription(GstElement* webrtcbin, PromiseSet& promises, bool offer,
                                           std::chrono::milliseconds timeout) {
  const char* kind = offer ? "offer" : "answer";
  const std::string createStep = std::string("create ") + kind;
  GstWebRTCSessionDescription* desc = nullptr;
  {
    Reply reply(promises);
    g_signal_emit_by_name(webrtcbin, offer ? "create-offer" : "create-answer", nullptr, reply.promise());
    auto r = reply.wait(timeout);
    if (!r) return wrap(createStep, r.error());
    if (!*r || !gst_structure_get(*r, kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr)) {
      return wrap(createStep, Error{std::string("webrtcbin returned no ") + kind});
    }
  }
  std::unique_ptr<GstWebRTCSessionDescription, decltype(&gst_webrtc_session_description_free)> owned(
      desc, &gst_webrtc_session_description_free);
  {
    Reply reply(promises);
    g_signal_emit_by_name(webrtcbin, "set-local-description", desc, reply.promise());
    auto r = reply.wait(timeout);
    if (!r) return wrap("set local description", r.error());
  }
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string sdp = text ? text : "";
  g_free(text);
  return sdp;
}

}  // namespace velmor::gst
