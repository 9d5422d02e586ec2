// Every X11 header this library uses, included in one place. Xlib defines `Status` as a macro, which
// would rename velmor::Status in any file that includes both; the X headers all come first here and
// the macro is dropped (Xlib's Status is a plain int).
#pragma once

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
