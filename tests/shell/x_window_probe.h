// What a test needs to see of a top-level window on an X server without a window manager:
// find it by title, tell whether it is mapped, read its pixels, and ask it to close the way a
// window manager's close button does (a WM_DELETE_WINDOW client message).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

struct WindowState {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
};

struct PixelStats {
  int distinctColours = 0;    // among a sample grid
  uint32_t commonest = 0;     // 0xRRGGBB
  double commonestShare = 0;  // 0..1
};

class XWindowProbe {
 public:
  static std::unique_ptr<XWindowProbe> open(const std::string& display);
  ~XWindowProbe();
  XWindowProbe(const XWindowProbe&) = delete;
  XWindowProbe& operator=(const XWindowProbe&) = delete;

  // The first top-level window with exactly this title (WM_NAME or _NET_WM_NAME).
  std::optional<WindowState> find(const std::string& title);
  // Sampled pixels of the window's area; nothing when it is not mapped.
  std::optional<PixelStats> pixels(unsigned long window);
  bool sendDeleteWindow(unsigned long window);
  // Whether the window asked, since this probe opened, to be iconified (the WM_CHANGE_STATE
  // message a window manager acts on; with none running the window stays as it is).
  bool iconifyRequested(unsigned long window);
  // Whether some program holds the system tray of screen 0 (a panel's notification area).
  bool trayHostPresent();

 private:
  explicit XWindowProbe(void* display) : display_(display) {}
  void* display_;
  std::vector<unsigned long> iconifyRequests_;
};

}  // namespace velmor::test
