#include "app/platform/windows/display_monitors.h"

#include <mutex>

#include "app/platform/windows/win32.h"

namespace velmor::platform::win {
namespace {

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<MonitorBounds>*>(data);  // NOLINT(performance-no-int-to-ptr)
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    out->push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return TRUE;
}

}  // namespace

void ensureDpiAware() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Looked up at run time: Windows before 10 (1703) has no DPI contexts, before 8.1 no
    // per-monitor awareness at all, and a missing import would stop the program from loading.
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
      // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE: the system defines
      // them as these small negative handle values.
      if (set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))) ||  // NOLINT(performance-no-int-to-ptr)
          set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3))))    // NOLINT(performance-no-int-to-ptr)
        return;
    }
    ::SetProcessDPIAware();
  });
}

std::vector<MonitorBounds> activeMonitors() {
  std::vector<MonitorBounds> out;
  ::EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

MonitorBounds virtualScreen() {
  return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
          ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

}  // namespace velmor::platform::win
