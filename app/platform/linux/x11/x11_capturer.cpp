#include "app/platform/linux/x11/x11_capturer.h"

#include <atomic>
#include <mutex>

#include "app/platform/linux/x11/screen_grabber.h"
#include "app/platform/linux/x11/x_display.h"
#include "app/platform/linux/x11/x_monitors.h"

namespace velmor::platform {
namespace {

class X11Capturer final : public Capturer {
 public:
  explicit X11Capturer(x11::DisplayPtr display)
      : display_(std::move(display)), monitors_(display_.get()), grabber_(display_.get()) {}

  ~X11Capturer() override { close(); }

  void close() override {
    std::lock_guard lock(mu_);
    if (!display_) return;
    grabber_.release();
    display_.reset();
  }

  Result<Image> frame() override {
    const int index = monitor_.load();
    std::lock_guard lock(mu_);
    if (!display_) return Error{"capture: capturer closed"};
    const auto all = monitors_.list();
    if (index < 0 || index >= static_cast<int>(all.size())) {
      return Error{"capture: " + monitorOutOfRange(index, static_cast<int>(all.size()))};
    }
    auto img = grabber_.grab(all[static_cast<size_t>(index)]);
    if (!img) return wrap("capture", img.error());
    return img;
  }

  MonitorBounds monitorBounds(int index) override {
    std::lock_guard lock(mu_);
    if (!display_) return {};
    const auto all = monitors_.list();
    if (index < 0 || index >= static_cast<int>(all.size())) return {};
    return all[static_cast<size_t>(index)];
  }

  int monitorCount() override {
    std::lock_guard lock(mu_);
    if (!display_) return 0;
    return static_cast<int>(monitors_.list().size());
  }

  Status setMonitor(int index) override {
    const int count = monitorCount();
    if (index < 0 || index >= count) return Error{monitorOutOfRange(index, count)};
    monitor_.store(index);
    return {};
  }

 private:
  // Xlib connections are not safe to share between threads without a lock; the selected index is
  // outside it so a switch never waits for a grab.
  std::mutex mu_;
  x11::DisplayPtr display_;
  x11::MonitorLister monitors_;
  x11::ScreenGrabber grabber_;
  std::atomic<int> monitor_{0};
};

}  // namespace

Result<std::unique_ptr<Capturer>> makeX11Capturer(std::string_view displayName) {
  auto display = x11::openDisplay(displayName);
  if (!display) return display.error();
  if (x11::MonitorLister(display->get()).list().empty()) return Error{kNoActiveDisplays};
  return std::unique_ptr<Capturer>(std::make_unique<X11Capturer>(std::move(display).value()));
}

CapturerFactory x11CapturerFactory(std::string displayName) {
  return [name = std::move(displayName)] { return makeX11Capturer(name); };
}

}  // namespace velmor::platform
