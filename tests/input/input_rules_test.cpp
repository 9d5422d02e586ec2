// The portable rules of injection: key names, wheel notches and pointer placement.
#include <gtest/gtest.h>

#include <set>

#include "app/platform/input/key_table.h"
#include "app/platform/input/pointer_mapping.h"
#include "app/platform/input/wheel.h"

namespace velmor::platform::input {
namespace {

// Both the names and the virtual-key codes are distinct across all 81 entries, so the table maps
// one to one in either direction.
TEST(KeyTable, Has81UniqueNamesAndCodes) {
  std::set<std::string_view> names;
  std::set<uint16_t> codes;
  for (const auto& k : keyTable()) {
    names.insert(k.name);
    codes.insert(k.virtualKey);
  }
  EXPECT_EQ(keyTable().size(), 81u);
  EXPECT_EQ(names.size(), 81u);
  EXPECT_EQ(codes.size(), 81u);
}

TEST(KeyTable, MapsNamesToTheirVirtualKeys) {
  struct Case {
    const char* name;
    uint16_t vk;
  };
  // Letters and digits take the code of their uppercase ASCII character, so KeyA is 0x41, 'A'.
  // Left and right modifiers get separate codes.
  for (const Case c : {Case{"KeyA", 0x41},        Case{"KeyZ", 0x5A},         Case{"Digit0", 0x30},
                       Case{"Digit9", 0x39},      Case{"F1", 0x70},           Case{"F12", 0x7B},
                       Case{"Enter", 0x0D},       Case{"Escape", 0x1B},       Case{"Backspace", 0x08},
                       Case{"Tab", 0x09},         Case{"Space", 0x20},        Case{"Delete", 0x2E},
                       Case{"Home", 0x24},        Case{"End", 0x23},          Case{"PageUp", 0x21},
                       Case{"PageDown", 0x22},    Case{"ArrowLeft", 0x25},    Case{"ArrowUp", 0x26},
                       Case{"ArrowRight", 0x27},  Case{"ArrowDown", 0x28},    Case{"ShiftLeft", 0xA0},
                       Case{"ShiftRight", 0xA1},  Case{"ControlLeft", 0xA2},  Case{"ControlRight", 0xA3},
                       Case{"AltLeft", 0xA4},     Case{"AltRight", 0xA5},     Case{"MetaLeft", 0x5B},
                       Case{"MetaRight", 0x5C},   Case{"Minus", 0xBD},        Case{"Equal", 0xBB},
                       Case{"BracketLeft", 0xDB}, Case{"BracketRight", 0xDD}, Case{"Backslash", 0xDC},
                       Case{"Semicolon", 0xBA},   Case{"Quote", 0xDE},        Case{"Comma", 0xBC},
                       Case{"Period", 0xBE},      Case{"Slash", 0xBF},        Case{"Backquote", 0xC0}}) {
    EXPECT_EQ(virtualKeyForName(c.name), c.vk) << c.name;
  }
}

TEST(KeyTable, IgnoresKeysOutsideTheTable) {
  // Lookup is exact. Case is not folded ("keya"), spaces are not trimmed ("KeyA "), and keys
  // absent from the table, such as the numpad ones, are not mapped to a near equivalent; a miss is
  // a falsy result.
  for (const char* name : {"NumpadEnter", "Numpad1", "Insert", "CapsLock", "PrintScreen", "ContextMenu",
                           "AudioVolumeUp", "keya", "", "KeyA "}) {
    EXPECT_FALSE(virtualKeyForName(name)) << name;
  }
}

TEST(Wheel, UnitsAreMinusThreeTimesTheDeltaTruncated) {
  // The delta is multiplied by -3 and truncated toward zero. For example, 0.9 gives -2.7, which
  // becomes -2, and -0.2 gives 0.6, which becomes 0. A huge delta is bounded at -120,000,000
  // instead of overflowing.
  EXPECT_EQ(wheelUnits(-120), 360);
  EXPECT_EQ(wheelUnits(40), -120);
  EXPECT_EQ(wheelUnits(100), -300);
  EXPECT_EQ(wheelUnits(0.9), -2);
  EXPECT_EQ(wheelUnits(-0.2), 0);
  EXPECT_EQ(wheelUnits(1e300), -120'000'000) << "bounded, no overflow";
}

TEST(Wheel, CarriesPartsOfANotchToTheNextEvent) {
  struct Step {
    double delta;
    int notches;
    int carried;
  };
  // Each delta becomes units as in wheelUnits and is added to the carry. Whole multiples of 120
  // come out as notches and the signed rest stays. For example, 100 gives -300 units, which is -2
  // notches with -60 carried. The next 100 makes -360, exactly -3 notches.
  const std::vector<std::vector<Step>> runs = {
      {{-120, 3, 0}},
      {{40, -1, 0}},
      {{100, -2, -60}, {100, -3, 0}},
      {{10, 0, -30}, {10, 0, -60}, {10, 0, -90}, {10, -1, 0}},
      {{-20, 0, 60}, {10, 0, 30}, {-30, 1, 0}},  // direction changes eat into the remainder
      {{-0.3, 0, 0}},
  };
  // A fresh accumulator per run keeps carry from leaking between runs. In the direction-change
  // run, +60 then -30 leaves 30, and +90 reaches 120 for one notch. A delta of -0.3 truncates to 0
  // units and carries nothing.
  for (const auto& run : runs) {
    WheelAccumulator acc;
    for (const Step& s : run) {
      EXPECT_EQ(acc.add(s.delta), s.notches) << s.delta;
      EXPECT_EQ(acc.carried(), s.carried) << s.delta;
    }
  }
}

TEST(PointerMapping, NormalisesOverTheVirtualScreen) {
  struct Case {
    double x, y;
    Rect target, screen;
    int32_t dx, dy;
  };
  const Rect one{0, 0, 1920, 1080};
  const Rect twoWide{0, 0, 3840, 1080};
  // dx and dy span 0..65535 across the virtual screen, measured from its origin. With the target
  // at x 1920 on a 3840-wide screen, 1920/3840 of 65535 gives 32767. With the origin at -1920, the
  // target's centre pixel 960 lies 2880 in, 0.75 of the width, which gives 49151.
  for (const Case c : {
           Case{0.5, 0.5, one, one, 32767, 32767},
           Case{0, 0, one, one, 0, 0},
           Case{1, 1, one, one, 65535, 65535},
           // The second of two side-by-side displays.
           Case{0, 0, {1920, 0, 1920, 1080}, twoWide, 32767, 0},
           Case{1, 0, {1920, 0, 1920, 1080}, twoWide, 65535, 0},
           // A display left of the primary one: the virtual origin is negative.
           Case{0, 0, {-1920, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 0, 0},
           Case{0.5, 0.5, {0, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 49151, 32767},
       }) {
    const auto p = mapPointer(c.x, c.y, c.target, c.screen);
    EXPECT_EQ(p.dx, c.dx) << c.x << "," << c.y << " on " << c.target.x;
    EXPECT_EQ(p.dy, c.dy) << c.x << "," << c.y << " on " << c.target.x;
  }
}

TEST(PointerMapping, LandsOnTheNearestPixelInsideTheVirtualScreen) {
  struct Case {
    double x, y;
    Rect target, screen;
    int px, py;
  };
  const Rect vs{0, 0, 3200, 1080};
  const Rect left{0, 0, 1920, 1080};
  const Rect right{1920, 0, 1280, 1024};
  for (const Case c : {
           // px and py are target origin plus fraction times target size, clamped into the virtual
           // screen. On the right display, 1 gives x 3200, which is clamped to 3199, while y 1024
           // already fits inside 1080. Fractions of -3 and 7, or 1e300, are clamped to the nearest
           // edge pixel without overflowing.
           Case{0.5, 0.5, left, vs, 960, 540},
           Case{0, 0, right, vs, 1920, 0},
           Case{0.5, 0.5, right, vs, 2560, 512},
           Case{1, 1, right, vs, 3199, 1024},  // right edge clamped into the screen
           Case{0.5, 0.5, {0, 0, 1920, 1080}, {0, 0, 3840, 1080}, 960, 540},
           Case{0, 0, {0, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 0, 0},
           Case{-3, 7, left, vs, 0, 1079},  // out-of-range fractions stay on screen
           Case{1e300, -1e300, left, vs, 3199, 0},
       }) {
    const auto p = mapPointer(c.x, c.y, c.target, c.screen);
    EXPECT_EQ(p.px, c.px) << c.x << "," << c.y << " on " << c.target.x;
    EXPECT_EQ(p.py, c.py) << c.x << "," << c.y << " on " << c.target.x;
  }
}

}  // namespace
}  // namespace velmor::platform::input
