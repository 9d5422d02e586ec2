#include "app/platform/windows/windows_injector.h"

#include <mutex>
#include <string>

#include "app/platform/input/key_table.h"
#include "app/platform/input/pointer_mapping.h"
#include "app/platform/input/wheel.h"
#include "app/platform/windows/display_monitors.h"
#include "app/platform/windows/key_codes.h"
#include "app/platform/windows/win32.h"

namespace velmor::platform::win {
namespace {

Status send(INPUT record) {
  if (::SendInput(1, &record, sizeof(INPUT)) != 1) return Error{"SendInput failed: " + lastErrorText()};
  return {};
}

INPUT mouseRecord(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

class WindowsInjector final : public Injector {
 public:
  WindowsInjector() {
    const auto vs = virtualScreen();
    bounds_ = {vs.x, vs.y, vs.width, vs.height};
  }

  Status injectKey(std::string_view name, bool down) override {
    const auto vk = input::virtualKeyForName(name);
    if (!vk) return {};
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *vk;
    DWORD flags = down ? 0 : KEYEVENTF_KEYUP;
    if (const auto scan = scanCodeForVirtualKey(*vk)) {
      in.ki.wScan = scan->code;
      if (scan->extended) flags |= KEYEVENTF_EXTENDEDKEY;
    }
    in.ki.dwFlags = flags;
    return send(in);
  }

  Status injectMouseButton(int button, bool down) override {
    static constexpr DWORD kDown[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_RIGHTDOWN};
    static constexpr DWORD kUp[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_RIGHTUP};
    if (button < 0 || button > 2) return {};
    return send(mouseRecord(0, 0, 0, down ? kDown[button] : kUp[button]));
  }

  Status injectMouseMove(double x, double y) override {
    input::Rect target;
    {
      std::lock_guard lock(boundsMu_);
      target = bounds_;
    }
    // Read at every move: displays may have been added, removed or rearranged since the last one.
    const auto vs = virtualScreen();
    const auto p = input::mapPointer(x, y, target, {vs.x, vs.y, vs.width, vs.height});
    return send(
        mouseRecord(p.dx, p.dy, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK));
  }

  Status injectWheel(double deltaY) override {
    // Windows takes parts of a notch: the 120ths go as they are, nothing is carried.
    const int units = input::wheelUnits(deltaY);
    if (units == 0) return {};
    return send(mouseRecord(0, 0, static_cast<DWORD>(units), MOUSEEVENTF_WHEEL));
  }

  void setTargetBounds(int x, int y, int width, int height) override {
    std::lock_guard lock(boundsMu_);
    bounds_ = {x, y, width, height};
  }

 private:
  std::mutex boundsMu_;
  input::Rect bounds_;
};

}  // namespace

Result<std::unique_ptr<Injector>> makeWindowsInjector() {
  ensureDpiAware();
  return std::unique_ptr<Injector>(std::make_unique<WindowsInjector>());
}

}  // namespace velmor::platform::win
