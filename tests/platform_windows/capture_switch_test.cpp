// The choice between desktop duplication and GDI, on fakes of both.
#include "app/platform/windows/capture_switch.h"

#include <gtest/gtest.h>

#include <deque>

namespace velmor::platform::win {
namespace {

using Clock = CaptureSwitch::Clock;
using namespace std::chrono_literals;

Image solid(uint8_t value) {
  Image img = Image::allocate(2, 2, PixelFormat::kBgrx);
  std::fill(img.pixels.get(), img.pixels.get() + img.byteSize(), value);
  return img;
}

uint8_t valueOf(const Result<Image>& img) {
  return img ? img->pixels.get()[0] : 0;
}

// A duplication that answers from a script of grabs; each open takes the next script.
struct Fixture {
  std::deque<DuplicationOpen> opens;
  std::vector<MonitorBounds> openedFor;
  int gdiGrabs = 0;

  struct ScriptedDuplication : Duplication {
    std::deque<DuplicationGrab> grabs;
    DuplicationGrab next() override {
      if (grabs.empty()) return {DuplicationStatus::kNoChange, {}, {}};
      auto g = std::move(grabs.front());
      grabs.pop_front();
      return g;
    }
  };

  static DuplicationOpen working(std::deque<DuplicationGrab> grabs) {
    auto d = std::make_unique<ScriptedDuplication>();
    d->grabs = std::move(grabs);
    return {std::move(d), false, {}};
  }

  CaptureSwitch make() {
    return CaptureSwitch(
        [this](const MonitorBounds& b) {
          openedFor.push_back(b);
          if (opens.empty()) return DuplicationOpen{nullptr, false, "nothing scripted"};
          auto o = std::move(opens.front());
          opens.pop_front();
          return o;
        },
        [this](const MonitorBounds&) -> Result<Image> {
          ++gdiGrabs;
          return solid(0x60);  // GDI's pictures are 0x60 throughout
        });
  }
};

const MonitorBounds kLeft{0, 0, 1920, 1080};
const MonitorBounds kRight{1920, 0, 1280, 1024};

TEST(CaptureSwitch, DuplicatesWhereOfferedAndRepeatsTheLastPictureWhenNothingChanged) {
  Fixture f;
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(1), {}},
                                      {DuplicationStatus::kNoChange, {}, {}},
                                      {DuplicationStatus::kFrame, solid(2), {}}}));
  auto sw = f.make();
  const auto t = Clock::now();
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 1);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 1);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 2);
  EXPECT_TRUE(sw.duplicating());
  EXPECT_EQ(f.gdiGrabs, 0);
  EXPECT_EQ(f.openedFor.size(), 1u);
}

TEST(CaptureSwitch, ASystemWithoutDuplicationIsAskedOnce) {
  Fixture f;
  f.opens.push_back({nullptr, true, "DuplicateOutput: not implemented"});
  auto sw = f.make();
  const auto t = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(valueOf(sw.frame(kLeft, t + i * 10s)), 0x60);
  EXPECT_EQ(f.openedFor.size(), 1u);
  EXPECT_TRUE(sw.duplicationUnsupported());
  EXPECT_EQ(sw.lastDuplicationError(), "DuplicateOutput: not implemented");
}

TEST(CaptureSwitch, ALostDuplicationIsReopenedAtTheNextFrameWithGdiBetween) {
  Fixture f;
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(1), {}},
                                      {DuplicationStatus::kLost, {}, "AcquireNextFrame: access lost"}}));
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(3), {}}}));
  auto sw = f.make();
  const auto t = Clock::now();
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 1);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 0x60) << "the frame of the loss comes from GDI";
  EXPECT_FALSE(sw.duplicating());
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 3) << "a mode change: reopened at once";
  EXPECT_EQ(f.openedFor.size(), 2u);
}

TEST(CaptureSwitch, AFailedOpenWaitsBeforeTheNextAttempt) {
  Fixture f;
  f.opens.push_back({nullptr, false, "DuplicateOutput: access denied"});  // the secure desktop
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(4), {}}}));
  auto sw = f.make();
  const auto t = Clock::now();
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 0x60);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t + kDuplicationRetry - 1ms)), 0x60);
  EXPECT_EQ(f.openedFor.size(), 1u);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t + kDuplicationRetry)), 4);
  EXPECT_EQ(f.openedFor.size(), 2u);
}

TEST(CaptureSwitch, OtherFailuresAlsoWaitAndNoPictureYetFallsToGdi) {
  Fixture f;
  f.opens.push_back(Fixture::working(
      {{DuplicationStatus::kNoChange, {}, {}}, {DuplicationStatus::kFailed, {}, "Map: device removed"}}));
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(5), {}}}));
  auto sw = f.make();
  const auto t = Clock::now();
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 0x60) << "nothing duplicated yet";
  EXPECT_TRUE(sw.duplicating());
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 0x60);
  EXPECT_FALSE(sw.duplicating());
  EXPECT_EQ(sw.lastDuplicationError(), "Map: device removed");
  EXPECT_EQ(valueOf(sw.frame(kLeft, t + 10ms)), 0x60);
  EXPECT_EQ(valueOf(sw.frame(kLeft, t + kDuplicationRetry)), 5);
}

TEST(CaptureSwitch, ADisplaySwitchDuplicatesTheNewDisplay) {
  Fixture f;
  f.opens.push_back(Fixture::working({{DuplicationStatus::kFrame, solid(1), {}}}));
  f.opens.push_back(Fixture::working({{DuplicationStatus::kNoChange, {}, {}}}));
  auto sw = f.make();
  const auto t = Clock::now();
  EXPECT_EQ(valueOf(sw.frame(kLeft, t)), 1);
  // The left display's last picture must not stand in for the right one.
  EXPECT_EQ(valueOf(sw.frame(kRight, t)), 0x60);
  ASSERT_EQ(f.openedFor.size(), 2u);
  EXPECT_EQ(f.openedFor[1], kRight);
}

TEST(CaptureSwitch, WithoutDuplicationEveryFrameIsGdi) {
  int grabs = 0;
  CaptureSwitch sw(nullptr, [&](const MonitorBounds&) -> Result<Image> {
    ++grabs;
    return Error{"BitBlt: failed"};
  });
  EXPECT_EQ(sw.frame(kLeft, Clock::now()).errorText(), "BitBlt: failed");
  EXPECT_EQ(grabs, 1);
}

}  // namespace
}  // namespace velmor::platform::win
