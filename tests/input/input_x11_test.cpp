// XTEST injection against a real X server (Xvfb, two monitors: 1920x1080 at (0,0) and 1280x1024 at
// (1920,0) on a 3200x1080 screen), observed by a small X client window that covers the screen.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/internal/input/dispatch.h"
#include "app/platform/input/key_table.h"
#include "app/platform/input/pointer_mapping.h"
#include "app/platform/linux/x11/x11_injector.h"
#include "tests/capture/support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velmor::input {
namespace {

using namespace std::chrono_literals;
using platform::Injector;
using platform::input::keyTable;
using platform::input::mapPointer;
using platform::input::Rect;
using velmor::testing::ScreenRect;
using velmor::testing::Xvfb;

// kLeft and kRight match the monitors the suite configures, and kScreen is the whole root window
// that every mapping is computed over.
constexpr ScreenRect kLeft{0, 0, 1920, 1080};
constexpr ScreenRect kRight{1920, 0, 1280, 1024};
constexpr Rect kScreen{0, 0, 3200, 1080};

// A window over the whole screen that has the keyboard focus and records key and button events.
class EventWindow {
 public:
  // If the display cannot be opened, the constructor returns with d_ null and ok() reports it.
  // override_redirect keeps a window manager from moving or decorating the window.
  explicit EventWindow(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 3200, 1080, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(d_, w_);
    XEvent ev;
    // StructureNotifyMask is what delivers MapNotify. Focus can only be given to a viewable
    // window, so this blocks until the map has happened, and XSync makes the focus change take
    // effect before returning.
    do XNextEvent(d_, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~EventWindow() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Key and button events until `n` have arrived or nothing more comes for a while.
  std::vector<XEvent> take(size_t n, std::chrono::milliseconds quiet = 300ms) {
    std::vector<XEvent> out;
    // The 5-second deadline bounds the whole call, while the quiet window bounds each wait for
    // data. An idle connection therefore ends the call early with fewer than n events.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      // Xlib may already hold queued events that poll on the socket would not report, so the queue
      // is checked first.
      if (!XPending(d_)) {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        continue;
      }
      XEvent ev;
      XNextEvent(d_, &ev);
      // Other events, such as the structure notifications, are read and dropped and do not count
      // toward n.
      if (ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress ||
          ev.type == ButtonRelease) {
        out.push_back(ev);
      }
    }
    return out;
  }

  std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Only root-relative coordinates are returned, the same space as mapPointer's px and py. The
    // window-relative values and mask are discarded.
    XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // Index 0 gives the unshifted keysym, so KeyA reads as XK_a rather than XK_A.
  KeySym keysymOf(XEvent& ev) { return XLookupKeysym(&ev.xkey, 0); }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

// One server and one observing window serve the whole suite through static members. Each test
// builds a fresh injector, so its target bounds and wheel carry start at their defaults.
class X11InjectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = Xvfb::start({.width = 3200, .height = 1080});
    ASSERT_TRUE(server) << server.errorText();
    xvfb_ = std::move(server).value();
    ASSERT_TRUE(xvfb_->setMonitors({kLeft, kRight}));
    window_ = std::make_unique<EventWindow>(xvfb_->displayName());
    ASSERT_TRUE(window_->ok());
  }
  static void TearDownTestSuite() {
    // The window is released first so its display connection closes while the server is still
    // running.
    window_.reset();
    xvfb_.reset();
  }
  void SetUp() override {
    auto inj = platform::makeX11Injector(xvfb_->displayName());
    ASSERT_TRUE(inj) << inj.errorText();
    injector_ = std::move(inj).value();
    // The 20 ms quiet window ends the drain at the first short silence instead of waiting the
    // default 300 ms.
    window_->take(1000, 20ms);  // drop what earlier tests left behind
  }

  static inline std::unique_ptr<Xvfb> xvfb_;
  static inline std::unique_ptr<EventWindow> window_;
  std::unique_ptr<Injector> injector_;
};

TEST_F(X11InjectorTest, PointerLandsWhereTheMappingSays) {
  struct Case {
    ScreenRect bounds;
    double x, y;
    int px, py;  // from the documented mapping, worked out by hand
  };
  // kRight at 0.25 and 0.75 lands at 1920+320 and 768. For kLeft at 1,1, x 1920 still fits the
  // 3200-wide screen while y 1080 clamps to 1079. For kRight, x 3200 clamps to 3199 while y 1024
  // fits.
  for (const Case c :
       {Case{kLeft, 0.5, 0.5, 960, 540}, Case{kLeft, 0, 0, 0, 0}, Case{kLeft, 1, 1, 1920, 1079},
        Case{kRight, 0, 0, 1920, 0}, Case{kRight, 0.5, 0.5, 2560, 512}, Case{kRight, 1, 1, 3199, 1024},
        Case{kRight, 0.25, 0.75, 2240, 768}}) {
    injector_->setTargetBounds(c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height);
    ASSERT_TRUE(injector_->injectMouseMove(c.x, c.y));
    const auto mapped =
        mapPointer(c.x, c.y, {c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height}, kScreen);
    // The hand-worked numbers are checked against the portable mapping before being compared with
    // where the server put the pointer.
    EXPECT_EQ(std::make_pair(mapped.px, mapped.py), std::make_pair(c.px, c.py));
    EXPECT_EQ(window_->pointer(), std::make_pair(c.px, c.py)) << c.x << "," << c.y << " on x=" << c.bounds.x;
  }
}

// With no bounds set, 0.5 of the whole 3200x1080 screen is 1600,540.
TEST_F(X11InjectorTest, StartsWithTheWholeScreenAsTarget) {
  ASSERT_TRUE(injector_->injectMouseMove(0.5, 0.5));
  EXPECT_EQ(window_->pointer(), std::make_pair(1600, 540));
}

TEST_F(X11InjectorTest, EveryKeyOfTheTableReachesTheFocusedWindow) {
  // Each key is pressed, released and drained before the next one. A lost event then fails under
  // that key's own name instead of shifting the pairs for every later key.
  for (const auto& k : keyTable()) {
    ASSERT_TRUE(injector_->injectKey(k.name, true)) << k.name;
    ASSERT_TRUE(injector_->injectKey(k.name, false)) << k.name;
    auto events = window_->take(2);
    ASSERT_EQ(events.size(), 2u) << k.name;
    EXPECT_EQ(events[0].type, KeyPress) << k.name;
    EXPECT_EQ(events[1].type, KeyRelease) << k.name;
  }
}

TEST_F(X11InjectorTest, KeysArriveAsTheKeysymOfTheSamePhysicalKey) {
  struct Case {
    const char* name;
    KeySym sym;
  };
  // Keysyms are looked up in the server's keymap, so each case checks that the name lands on the
  // physical key carrying that symbol.
  for (const Case c :
       {Case{"KeyA", XK_a}, Case{"KeyZ", XK_z}, Case{"Digit5", XK_5}, Case{"F12", XK_F12},
        Case{"Enter", XK_Return}, Case{"Backspace", XK_BackSpace}, Case{"PageUp", XK_Prior},
        Case{"ArrowDown", XK_Down}, Case{"ShiftLeft", XK_Shift_L}, Case{"ControlRight", XK_Control_R},
        Case{"AltLeft", XK_Alt_L}, Case{"MetaLeft", XK_Super_L}, Case{"Backquote", XK_grave},
        Case{"Quote", XK_apostrophe}, Case{"BracketRight", XK_bracketright}, Case{"Slash", XK_slash}}) {
    ASSERT_TRUE(injector_->injectKey(c.name, true));
    ASSERT_TRUE(injector_->injectKey(c.name, false));
    auto events = window_->take(2);
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(window_->keysymOf(events[0]), c.sym) << c.name;
  }
}

TEST_F(X11InjectorTest, KeysOutsideTheTableInjectNothing) {
  // Names outside the table, including the empty one, still report success but send nothing.
  // take(1) must wait out the quiet period with no key event.
  for (const char* name : {"NumpadEnter", "Insert", "CapsLock", "PrintScreen", ""}) {
    EXPECT_TRUE(injector_->injectKey(name, true)) << name;
    EXPECT_TRUE(injector_->injectKey(name, false)) << name;
  }
  EXPECT_TRUE(window_->take(1).empty());
}

TEST_F(X11InjectorTest, ButtonsLeftMiddleRightAreXButtonsOneTwoThree) {
  injector_->setTargetBounds(kLeft.x, kLeft.y, kLeft.width, kLeft.height);
  ASSERT_TRUE(injector_->injectMouseMove(0.25, 0.25));
  // Indexes 0, 1 and 2 become X buttons 1, 2 and 3. The move to 0.25 of kLeft put the pointer at
  // 480,270, and each press must report that root position.
  for (int b : {0, 1, 2}) {
    ASSERT_TRUE(injector_->injectMouseButton(b, true));
    ASSERT_TRUE(injector_->injectMouseButton(b, false));
    auto events = window_->take(2);
    ASSERT_EQ(events.size(), 2u) << b;
    EXPECT_EQ(events[0].type, ButtonPress);
    EXPECT_EQ(events[0].xbutton.button, static_cast<unsigned>(b + 1));
    EXPECT_EQ(events[1].type, ButtonRelease);
    // Pressed where the preceding move put the pointer.
    EXPECT_EQ(std::make_pair(events[0].xbutton.x_root, events[0].xbutton.y_root), std::make_pair(480, 270));
  }
  // Any other index reports success but produces no button event.
  for (int b : {3, 4, -1}) {
    EXPECT_TRUE(injector_->injectMouseButton(b, true));
    EXPECT_TRUE(injector_->injectMouseButton(b, false));
  }
  EXPECT_TRUE(window_->take(1).empty());
}

TEST_F(X11InjectorTest, WheelClicksButtonsFourAndFiveCarryingTheRest) {
  struct Case {
    std::vector<double> deltas;
    unsigned button;
    size_t clicks;
  };
  // The injector's carry persists across cases within this test, so the cases are cumulative.
  // After three 10s, -90 units are held with no click, and the next 10 completes one notch. 100
  // then gives 2 clicks with -60 held, and another 100 gives 3. Negative deltas click button 4 and
  // positive deltas button 5.
  for (const Case& c : {Case{{-120}, 4, 3}, Case{{40}, 5, 1}, Case{{10, 10, 10}, 5, 0}, Case{{10}, 5, 1},
                        Case{{100}, 5, 2}, Case{{100}, 5, 3}}) {
    for (double d : c.deltas) ASSERT_TRUE(injector_->injectWheel(d));
    // Each click is a press and a release. Asking for one more event than expected makes take wait
    // out the quiet period, so a stray extra click would be counted.
    auto events = window_->take(2 * c.clicks + 1);
    ASSERT_EQ(events.size(), 2 * c.clicks);
    for (const auto& ev : events) EXPECT_EQ(ev.xbutton.button, c.button);
  }
}

TEST_F(X11InjectorTest, DispatchedJsonEventsReachTheWindow) {
  // The expected six events are a press and release each for the button, the key and the wheel.
  // Button index 2 arrives as X button 3, events[2] is the KeyQ press, and -40 gives 120 units,
  // exactly one notch of button 4.
  dispatchInput(*injector_, {.type = "mousemove", .x = 0.5, .y = 0.5});
  dispatchInput(*injector_, {.type = "mousedown", .button = 2});
  dispatchInput(*injector_, {.type = "mouseup", .button = 2});
  dispatchInput(*injector_, {.type = "keydown", .key = "KeyQ"});
  dispatchInput(*injector_, {.type = "keyup", .key = "KeyQ"});
  dispatchInput(*injector_, {.type = "wheel", .deltaY = -40});
  auto events = window_->take(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].xbutton.button, 3u);
  EXPECT_EQ(window_->keysymOf(events[2]), XK_q);
  EXPECT_EQ(events[4].xbutton.button, 4u);
}

TEST_F(X11InjectorTest, EachMoveUsesOneWholeTargetRectangle) {
  // Bounds flip between the two monitors while moves go on: every move lands on the centre of one of
  // them, never on a mix of the two rectangles.
  injector_->setTargetBounds(kLeft.x, kLeft.y, kLeft.width, kLeft.height);
  std::atomic<bool> stop{false};
  // The flipper sets bounds as fast as it can while the main thread moves. stop is atomic because
  // both threads read or write it.
  std::jthread flipper([&] {
    for (int i = 0; !stop; ++i) {
      const auto& r = i % 2 ? kRight : kLeft;
      injector_->setTargetBounds(r.x, r.y, r.width, r.height);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(injector_->injectMouseMove(0.5, 0.5));
    const auto p = window_->pointer();
    EXPECT_TRUE(p == std::make_pair(960, 540) || p == std::make_pair(2560, 512))
        << p.first << "," << p.second;
  }
  // This must come before flipper's destructor joins it, because its loop checks only this flag.
  stop = true;
}

TEST(X11InjectorNoServer, FailsWithTheReason) {
  // No server is expected on display :64999, and the error quotes the display name it tried.
  EXPECT_EQ(platform::makeX11Injector(":64999").errorText(), "xtest: cannot open display \":64999\"");
}

}  // namespace
}  // namespace velmor::input
