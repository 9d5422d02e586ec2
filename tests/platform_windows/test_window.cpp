/*
 * Opens a one-colour topmost popup window on a thread of its own and records the keyboard, wheel
 * and button messages it gets. open starts the thread, which creates and shows the window, stores
 * its handle in the shared State and hands it back through a promise before running the message
 * loop; open then polls the screen pixel at the window's centre until it shows the colour. The
 * window procedure finds State through GWLP_USERDATA and appends messages under the mutex, waking
 * waitForMessages. The destructor posts WM_CLOSE; default handling destroys the window, WM_DESTROY
 * posts the quit message, and the loop ends before the join.
 */
#include "tests/platform_windows/test_window.h"

#include "app/platform/windows/win32.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace velmor::test {

// Owned through shared_ptr by both TestWindow and the thread's lambda, so it lives until the later
// of the two lets go; mu and cv guard only messages.
struct TestWindow::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<WindowMessage> messages;
  HWND hwnd = nullptr;
  HBRUSH brush = nullptr;
  std::thread thread;
};

namespace {

constexpr const wchar_t* kClass = L"VelmorTestWindow";

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages sent during CreateWindowExW arrive before SetWindowLongPtrW has run and read a null
  // pointer, which is why state is checked before recording.
  auto* state = reinterpret_cast<TestWindow::State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_MOUSEWHEEL:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      if (state) {
        std::lock_guard lock(state->mu);
        state->messages.push_back({msg, static_cast<uint64_t>(wp), static_cast<int64_t>(lp)});
        state->cv.notify_all();
      }
      // Alt and F10 would otherwise open the (absent) window menu and swallow the next keys.
      if (msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) return 0;
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<TestWindow> TestWindow::open(int x, int y, int width, int height, uint32_t rgb) {
  auto state = std::make_shared<State>();
  std::promise<HWND> made;
  auto madeFuture = made.get_future();
  // made is captured by reference; that is sound only because open blocks on madeFuture before it
  // returns.
  state->thread = std::thread([state, &made, x, y, width, height, rgb] {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // rgb is 0xRRGGBB but RGB() puts red in the low byte, so the channels are split out first; for
    // example 0x3366FF gives RGB(0x33, 0x66, 0xFF).
    state->brush = ::CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClass;
    ::RegisterClassExW(&wc);
    // The result of RegisterClassExW is not checked, so a second open that finds the class already
    // registered still goes on to create its window.
    HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, kClass, L"velmor test window", WS_POPUP, x, y, width, height,
                                  nullptr, nullptr, instance, nullptr);
    // The brush is set as the class background, so DefWindowProcW's erase paints the client area
    // in it; a later window of the class replaces it.
    if (hwnd) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
      ::SetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(state->brush));
      ::ShowWindow(hwnd, SW_SHOW);
      ::SetForegroundWindow(hwnd);
      ::SetFocus(hwnd);
      ::UpdateWindow(hwnd);
    }
    state->hwnd = hwnd;
    // Runs on failure too, after hwnd is stored; without it open would wait on the future forever.
    made.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  });
  // A null handle means the thread has already returned, so this join does not block.
  if (!madeFuture.get()) {
    state->thread.join();
    return nullptr;
  }
  // Wrapped before polling, so a timeout below destroys the window and joins its thread through
  // the destructor.
  std::unique_ptr<TestWindow> window(new TestWindow(state));
  // Painted and mapped: the screen holds the window's colour at its centre.
  const COLORREF want = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    HDC screen = ::GetDC(nullptr);
    const COLORREF seen = ::GetPixel(screen, x + width / 2, y + height / 2);
    ::ReleaseDC(nullptr, screen);
    // When the pixel does not match yet, the window is invalidated, erased and repainted before
    // the next look.
    if (seen == want) return window;
    ::RedrawWindow(state->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ten seconds without the colour: window goes out of scope here and is closed, and the caller
  // gets null.
  return nullptr;
}

TestWindow::~TestWindow() {
  ::PostMessageW(state_->hwnd, WM_CLOSE, 0, 0);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->brush) ::DeleteObject(state_->brush);
}

// wait_for with a predicate also returns at the limit, so the copy taken under the lock may hold
// fewer than count messages; callers check the size.
std::vector<WindowMessage> TestWindow::waitForMessages(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  state_->cv.wait_for(lock, limit, [&] { return state_->messages.size() >= count; });
  return state_->messages;
}

void TestWindow::clearMessages() {
  std::lock_guard lock(state_->mu);
  state_->messages.clear();
}

// SetForegroundWindow can be refused, so it is retried every 50 ms for up to 10 s, and success is
// judged by GetForegroundWindow rather than by the call's result.
bool TestWindow::focus() {
  HWND hwnd = state_->hwnd;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    ::SetForegroundWindow(hwnd);
    if (::GetForegroundWindow() == hwnd) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace velmor::test
