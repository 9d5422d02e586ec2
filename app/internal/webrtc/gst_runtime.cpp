#include "app/internal/webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

#include "app/internal/gst/runtime.h"

namespace velmor::webrtc {

Status initGStreamer() {
  if (Status st = gst::initialize(); !st) return st;
  return gst::requireElements(
      {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "sctpenc", "sctpdec"});
}

Status preloadElements() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // webrtcbin creates these when the first description is set; loading their plugins then costs
    // a few hundred milliseconds. The DTLS decoder makes (or reuses) the shared certificate when it
    // is created.
    for (const char* name : {"webrtcbin", "dtlsdec", "dtlssrtpenc", "dtlssrtpdec", "nicesrc", "nicesink",
                             "sctpenc", "sctpdec", "rtpbin", "srtpenc", "srtpdec", "rtpfunnel"}) {
      GstElement* element = gst_element_factory_make(name, nullptr);
      if (!element) {
        failure = std::string("cannot create ") + name;
        return;
      }
      gst_object_unref(gst_object_ref_sink(element));
    }
  });
  if (!failure.empty()) return Error{failure};
  return Status::success();
}

}  // namespace velmor::webrtc
