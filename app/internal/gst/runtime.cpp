#include "app/internal/gst/runtime.h"

#include <mutex>
#include <string>

namespace velmor::gst {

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
