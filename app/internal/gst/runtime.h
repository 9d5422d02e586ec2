// GStreamer's process-wide set-up and the element registry.
#pragma once

#include <gst/gst.h>

#include <initializer_list>

#include "common/result.h"

namespace velmor::gst {

// Initialises GStreamer once per process; later calls return the first outcome.
Status initialize();

// True when an element of that name is registered.
bool hasElement(const char* factory);

// Fails with the first of `factories` that is not installed.
Status requireElements(std::initializer_list<const char*> factories);

// Sets a property from its text form (enums by nick, numbers, booleans) when the element has it.
void setIfPresent(GstElement* element, const char* property, const char* value);

}  // namespace velmor::gst
