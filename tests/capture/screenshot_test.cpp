// captureScreenshot and getMonitorCount over fake capturers: error texts and closing on every path.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include "app/internal/capture/screenshot.h"
#include "common/encoding.h"
#include "tests/fakes/fake_capturer.h"

namespace velmor::capture {
namespace {

using platform::Capturer;
using platform::CapturerFactory;
using platform::kNoActiveDisplays;
using platform::MonitorBounds;
using test::FakeCapturer;

// Hands out one FakeCapturer it keeps watching (the factory's result owns it through a forwarder).
class Forwarder : public Capturer {
 public:
  explicit Forwarder(FakeCapturer& c) : c_(c) {}
  void close() override { c_.close(); }
  Result<Image> frame() override { return c_.frame(); }
  MonitorBounds monitorBounds(int i) override { return c_.monitorBounds(i); }
  int monitorCount() override { return c_.monitorCount(); }
  Status setMonitor(int i) override { return c_.setMonitor(i); }

 private:
  FakeCapturer& c_;
};

// Each call wraps the same fake in a new Forwarder, captured by reference, so the fake must
// outlive every capturer the factory makes.
CapturerFactory factoryOf(FakeCapturer& c) {
  return [&c]() -> Result<std::unique_ptr<Capturer>> { return std::unique_ptr<Capturer>(new Forwarder(c)); };
}

// The error text kNoActiveDisplays shows up after the "init capture: " prefix.
CapturerFactory failingFactory() {
  return []() -> Result<std::unique_ptr<Capturer>> { return Error{kNoActiveDisplays}; };
}

// Reads only the header; gives {0, 0} when the base64 does not decode.
std::pair<int, int> jpegSize(const std::string& base64) {
  auto bytes = base64Decode(base64);
  if (!bytes) return {};
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, cs = 0;
  tjDecompressHeader3(h, bytes->data(), bytes->size(), &w, &hgt, &sub, &cs);
  tjDestroy(h);
  return {w, hgt};
}

TEST(CaptureScreenshot, ScalesToAtMost1280WideAndClosesTheCapturer) {
  struct Case {
    int w, h, outW, outH;
  };
  for (const Case c :
       {Case{1920, 1080, 1280, 720}, Case{1280, 1024, 1280, 1024}, Case{2560, 1600, 1280, 800}}) {
    FakeCapturer fake(c.w, c.h);
    auto shot = captureScreenshot(factoryOf(fake), 0);
    ASSERT_TRUE(shot) << shot.errorText();
    EXPECT_EQ(jpegSize(*shot), std::make_pair(c.outW, c.outH));
    EXPECT_EQ(fake.closes.load(), 1);
  }
}

// Every failing step's error gets its own prefix, and closes still reaches 1 when setMonitor or
// frame fails.
TEST(CaptureScreenshot, WrapsEachStepsErrorAndStillCloses) {
  EXPECT_EQ(captureScreenshot(failingFactory(), 0).errorText(), "init capture: no active displays found");

  FakeCapturer oneDisplay(64, 48);
  EXPECT_EQ(captureScreenshot(factoryOf(oneDisplay), 3).errorText(),
            "set monitor: monitor index 3 out of range (have 1 displays)");
  EXPECT_EQ(oneDisplay.closes.load(), 1);

  FakeCapturer broken(64, 48);
  broken.failNext({"capture: BadMatch"});
  EXPECT_EQ(captureScreenshot(factoryOf(broken), 0).errorText(), "capture frame: capture: BadMatch");
  EXPECT_EQ(broken.closes.load(), 1);
}

// Here -1 does not give the out-of-range error that setMonitor returns for it.
TEST(CaptureScreenshot, NegativeIndexCapturesTheFirstDisplay) {
  FakeCapturer fake(320, 200);
  EXPECT_TRUE(captureScreenshot(factoryOf(fake), -1));
}

// A one-display fake and a failing factory both give 1, and the fake is still closed once.
TEST(GetMonitorCount, IsOneWhenNoCapturerOpens) {
  EXPECT_EQ(getMonitorCount(failingFactory()), 1);
  FakeCapturer fake(64, 48);
  EXPECT_EQ(getMonitorCount(factoryOf(fake)), 1);
  EXPECT_EQ(fake.closes.load(), 1);
}

}  // namespace
}  // namespace velmor::capture
