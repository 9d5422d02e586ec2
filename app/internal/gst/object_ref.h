// An owned GObject reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace velmor::gst {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

}  // namespace velmor::gst
