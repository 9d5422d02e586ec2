#include "app/platform/windows/windows_capturer.h"

#include <atomic>
#include <mutex>

#include "app/platform/windows/display_monitors.h"
#include "app/platform/windows/dxgi_duplication.h"
#include "app/platform/windows/gdi_grabber.h"
#include "common/log.h"

namespace velmor::platform::win {
namespace {

class WindowsCapturer final : public Capturer {
 public:
  explicit WindowsCapturer(CaptureSwitch::OpenDuplication openDuplication)
      : switch_(std::move(openDuplication), [this](const MonitorBounds& b) { return gdi_.grab(b); }) {}

  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    switch_.reset();
  }

  Result<Image> frame() override {
    const int index = monitor_.load();
    std::lock_guard lock(mu_);
    if (closed_) return Error{"capture: capturer closed"};
    const auto all = activeMonitors();
    if (index < 0 || index >= static_cast<int>(all.size())) {
      return Error{"capture: " + monitorOutOfRange(index, static_cast<int>(all.size()))};
    }
    const bool wasDuplicating = switch_.duplicating();
    auto img = switch_.frame(all[static_cast<size_t>(index)], CaptureSwitch::Clock::now());
    if (wasDuplicating != switch_.duplicating()) {
      log::debug("capture method", {{"method", switch_.duplicating() ? "dxgi" : "gdi"},
                                    {"err", switch_.lastDuplicationError()}});
    }
    if (!img) return wrap("capture", img.error());
    return img;
  }

  MonitorBounds monitorBounds(int index) override {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    const auto all = activeMonitors();
    if (index < 0 || index >= static_cast<int>(all.size())) return {};
    return all[static_cast<size_t>(index)];
  }

  int monitorCount() override {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    return static_cast<int>(activeMonitors().size());
  }

  Status setMonitor(int index) override {
    const int count = monitorCount();
    if (index < 0 || index >= count) return Error{monitorOutOfRange(index, count)};
    monitor_.store(index);
    return {};
  }

 private:
  std::mutex mu_;  // the switch and its duplication belong to one caller at a time
  GdiGrabber gdi_;
  CaptureSwitch switch_;
  bool closed_ = false;
  std::atomic<int> monitor_{0};
};

}  // namespace

Result<std::unique_ptr<Capturer>> makeWindowsCapturer(CaptureSwitch::OpenDuplication openDuplication) {
  ensureDpiAware();
  if (activeMonitors().empty()) return Error{kNoActiveDisplays};
  return std::unique_ptr<Capturer>(std::make_unique<WindowsCapturer>(std::move(openDuplication)));
}

Result<std::unique_ptr<Capturer>> makeWindowsCapturer() {
  return makeWindowsCapturer(openDxgiDuplication);
}

}  // namespace velmor::platform::win
