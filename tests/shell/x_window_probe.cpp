/*
 * Opens an Xlib connection and inspects top-level windows for tests that run without a window
 * manager. open installs an error handler that ignores errors and subscribes to structure events
 * on the root window; only then do the event-reading calls see anything. find walks the root's
 * children comparing titles, pixels samples a mapped window's image on a coarse grid, and
 * sendDeleteWindow posts the close request a window manager would send. iconifyRequested drains
 * the event queue and keeps every iconify request it sees, so a later call still reports earlier
 * ones. The Display is stored untyped in the class and cast back by dpy.
 */
#include "tests/shell/x_window_probe.h"

#include <algorithm>
#include <map>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor::test {
namespace {

Display* dpy(void* d) {
  return static_cast<Display*>(d);
}

// Tries _NET_WM_NAME as UTF8_STRING first, reading up to 1024 32-bit units; if that is missing or
// empty it falls back to the legacy WM_NAME. If neither is set, the result is an empty string.
std::string titleOf(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    // For 8-bit property data, the item count is the byte count.
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Swallows errors from windows that vanish between listing and querying.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::unique_ptr<XWindowProbe> XWindowProbe::open(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  XSetErrorHandler(ignoreErrors);
  // Requests to a window manager go to the root window, for whoever listens to its (sub)structure.
  XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask | SubstructureNotifyMask);
  // The sync makes sure the server has applied the event selection before open returns, so
  // messages sent afterwards are queued for this probe.
  XSync(d, False);
  return std::unique_ptr<XWindowProbe>(new XWindowProbe(d));
}

XWindowProbe::~XWindowProbe() {
  XCloseDisplay(dpy(display_));
}

std::optional<WindowState> XWindowProbe::find(const std::string& title) {
  Display* d = dpy(display_);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int n = 0;
  // XQueryTree lists children in stacking order from bottom to top, so "first" means the lowest
  // matching window.
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<WindowState> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (titleOf(d, children[i]) != title) continue;
    XWindowAttributes attrs{};
    // A window that vanished after the listing fails here and is skipped.
    if (!XGetWindowAttributes(d, children[i], &attrs)) continue;
    // Only IsViewable counts as mapped: a window that is mapped but has an unmapped ancestor
    // reports false.
    found = WindowState{children[i], attrs.width, attrs.height, attrs.map_state == IsViewable};
  }
  if (children) XFree(children);
  return found;
}

std::optional<PixelStats> XWindowProbe::pixels(unsigned long window) {
  Display* d = dpy(display_);
  XWindowAttributes attrs{};
  // Windows that are not viewable are rejected before XGetImage, which would raise an error for
  // them.
  if (!XGetWindowAttributes(d, window, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(d, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::map<uint32_t, int> counts;
  int total = 0;
  // Every fourth pixel in each direction is sampled: a 100x60 window gives 25 x 15 = 375 samples.
  for (int y = 0; y < attrs.height; y += 4) {
    for (int x = 0; x < attrs.width; x += 4) {
      // Only the low 24 bits are kept, matching the 0xRRGGBB form of PixelStats.
      ++counts[static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffff];
      ++total;
    }
  }
  XDestroyImage(img);
  PixelStats stats;
  stats.distinctColours = static_cast<int>(counts.size());
  // Colours come in ascending order and a strictly larger count is needed to win, so on a tie the
  // lowest colour value is kept.
  for (auto [colour, count] : counts) {
    if (count > stats.commonestShare * total) {
      stats.commonest = colour;
      stats.commonestShare = static_cast<double>(count) / total;
    }
  }
  return stats;
}

bool XWindowProbe::sendDeleteWindow(unsigned long window) {
  Display* d = dpy(display_);
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, with 32-bit data, is the form a
  // window manager's close button sends.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the window's owning client. A true result only
  // means the request was sent, not that the window acted on it; the flush pushes it out without
  // waiting for a reply.
  const bool ok = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
  XFlush(d);
  return ok;
}

bool XWindowProbe::iconifyRequested(unsigned long window) {
  Display* d = dpy(display_);
  const Atom changeState = XInternAtom(d, "WM_CHANGE_STATE", False);
  // The sync pulls every event the server already holds into the local queue, so XPending sees
  // requests sent before this call.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    // Only WM_CHANGE_STATE requests for IconicState are kept; every other event is read and
    // dropped.
    if (ev.type == ClientMessage && ev.xclient.message_type == changeState &&
        ev.xclient.data.l[0] == IconicState)
      iconifyRequests_.push_back(ev.xclient.window);
  }
  return std::find(iconifyRequests_.begin(), iconifyRequests_.end(), window) != iconifyRequests_.end();
}

bool XWindowProbe::trayHostPresent() {
  Display* d = dpy(display_);
  // A tray host is present if some client owns the screen-0 system tray selection.
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

}  // namespace velmor::test
