// Notifications as the balloon of a notification-area icon (a toast on Windows 10 and later). The
// icon, and the hidden window it needs, live on a thread of their own with a message loop, for as
// long as the notifier does, so a balloon stays up after notify() returned.

// <windows.h> first: the system headers below build on it.
#include "app/platform/windows/win32.h"

#include <shellapi.h>

#include <chrono>
#include <cwchar>
#include <future>
#include <mutex>
#include <thread>

#include "app/platform/desktop_notifier.h"

namespace velmor::platform {
namespace {

constexpr UINT kShow = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr const wchar_t* kClassName = L"VelmorDesktopNotifier";

struct Request {
  DesktopNotification n;
  std::promise<Status> answer;
};

template <size_t N>
void copyInto(wchar_t (&dst)[N], const std::string& utf8) {
  const std::wstring w = win::widen(utf8);
  std::wcsncpy(dst, w.c_str(), N - 1);
  dst[N - 1] = L'\0';
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kShow) {
    // The message carries the request's address; the window procedure owns it from here.
    std::unique_ptr<Request> req(reinterpret_cast<Request*>(lp));  // NOLINT(performance-no-int-to-ptr)
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = hwnd;
    icon.uID = kIconId;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    icon.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    copyInto(icon.szTip, "VelmorAI Remote Desktop");
    copyInto(icon.szInfoTitle, req->n.summary);
    copyInto(icon.szInfo, req->n.body);
    icon.dwInfoFlags = NIIF_INFO | (req->n.silent ? NIIF_NOSOUND : 0);
    // The icon is added with the first balloon; later ones change it.
    const bool shown = ::Shell_NotifyIconW(NIM_MODIFY, &icon) || ::Shell_NotifyIconW(NIM_ADD, &icon);
    req->answer.set_value(shown
                              ? Status{}
                              : Status(Error{"desktop notification: Shell_NotifyIcon: the notification area "
                                             "did not take the icon"}));
    return 0;
  }
  if (msg == WM_DESTROY) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = hwnd;
    icon.uID = kIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

class BalloonNotifier final : public DesktopNotifier {
 public:
  BalloonNotifier() = default;
  ~BalloonNotifier() override {
    HWND hwnd = nullptr;
    {
      std::lock_guard lock(mu_);
      hwnd = hwnd_;
    }
    if (hwnd) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  Status notify(const DesktopNotification& n) override {
    HWND hwnd = window();
    if (!hwnd) return Error{"desktop notification: cannot create the notification window: " + startError_};
    auto req = std::make_unique<Request>(Request{n, {}});
    auto answer = req->answer.get_future();
    if (!::PostMessageW(hwnd, kShow, 0, reinterpret_cast<LPARAM>(req.get())))
      return Error{"desktop notification: " + win::lastErrorText()};
    static_cast<void>(req.release());  // the window procedure owns it now
    if (answer.wait_for(kAnswerTimeout) != std::future_status::ready)
      return Error{"desktop notification: the notification area did not answer"};
    return answer.get();
  }

 private:
  // The window of the icon's thread, started at the first notification.
  HWND window() {
    std::unique_lock lock(mu_);
    if (started_) return hwnd_;
    started_ = true;
    std::promise<HWND> made;
    auto madeFuture = made.get_future();
    thread_ = std::thread([this, made = std::move(made)]() mutable { loop(made); });
    lock.unlock();
    HWND hwnd = madeFuture.get();
    lock.lock();
    hwnd_ = hwnd;
    return hwnd_;
  }

  void loop(std::promise<HWND>& made) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // a second notifier finds the class registered: that is fine
    HWND hwnd =
        ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!hwnd) startError_ = win::lastErrorText();
    made.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    // WM_CLOSE reaches DefWindowProc, which destroys the window; WM_DESTROY ends the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  std::mutex mu_;
  bool started_ = false;
  HWND hwnd_ = nullptr;
  std::string startError_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> makeDesktopNotifier() {
  return std::make_unique<BalloonNotifier>();
}

}  // namespace velmor::platform
