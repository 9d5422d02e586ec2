#include "app/internal/webrtc/gst_runtime.h"

#include <mutex>
#include <string>

namespace velmor::webrtc::gst {

Status ensureInitialized() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      failure = std::string("gstreamer init: ") + (err ? err->message : "unknown error");
      g_clear_error(&err);
      return;
    }
    for (const char* name :
         {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "sctpenc", "sctpdec"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (!factory) {
        failure = std::string("gstreamer element \"") + name + "\" is not installed";
        return;
      }
      gst_object_unref(factory);
    }
  });
  if (!failure.empty()) return Error{failure};
  return Status::success();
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

}  // namespace velmor::webrtc::gst
