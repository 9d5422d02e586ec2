#include "app/internal/gst/runtime.h"

#include <openssl/crypto.h>

#include <mutex>
#include <string>

namespace velmor::gst {
namespace {

// GStreamer's DTLS elements use OpenSSL on their own streaming threads. When such a thread has
// ended, OpenSSL's exit-time cleanup frees that thread's state a second time (a double free as the
// process exits). Exit reclaims everything anyway, so the cleanup is not registered; this has to be
// OpenSSL's first initialisation, hence before main.
[[maybe_unused]] const bool kOpenSslWithoutAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

Status initialize() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      failure = std::string("gstreamer init: ") + (err ? err->message : "unknown error");
      g_clear_error(&err);
    }
  });
  if (!failure.empty()) return Error{failure};
  return Status::success();
}

bool hasElement(const char* factory) {
  GstElementFactory* f = gst_element_factory_find(factory);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

Status requireElements(std::initializer_list<const char*> factories) {
  for (const char* name : factories) {
    if (!hasElement(name)) return Error{std::string("gstreamer element \"") + name + "\" is not installed"};
  }
  return Status::success();
}

void setIfPresent(GstElement* element, const char* property, const char* value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) {
    gst_util_set_object_arg(G_OBJECT(element), property, value);
  }
}

}  // namespace velmor::gst
