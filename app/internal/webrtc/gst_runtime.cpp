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
    for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "sctpenc", "sctpdec"}) {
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

}  // namespace velmor::webrtc::gst
