// The frame pipeline end to end over a fake capturer: scaling, JPEG + Base64 output, error handling,
// the statistics line, the raw-frame hook and shutdown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <turbojpeg.h>
#include <nlohmann/json.hpp>

#include "app/internal/capture/capture_loop.h"
#include "common/encoding.h"
#include "common/log.h"
#include "tests/fakes/fake_capturer.h"

namespace velmor::capture {
namespace {

using namespace std::chrono_literals;
using test::FakeCapturer;

// Both dimensions default to zero, which stands for "not a readable JPEG".
struct JpegSize {
  int width = 0, height = 0;
};

// Decodes the Base64 text and reads only the JPEG header through TurboJPEG. Any failure gives 0x0,
// so a bad frame fails the size checks instead of crashing the test.
JpegSize jpegSize(const std::string& base64) {
  auto bytes = base64Decode(base64);
  if (!bytes) return {};
  tjhandle h = tjInitDecompress();
  JpegSize s;
  int sub = 0, cs = 0;
  // Resets to 0x0 on a header failure, so no partly filled size is reported.
  if (tjDecompressHeader3(h, bytes->data(), bytes->size(), &s.width, &s.height, &sub, &cs) != 0) s = {};
  tjDestroy(h);
  return s;
}

// Collects what the loop hands out and lets the test wait for a number of frames.
struct Sink {
  // Guards both lists, which the loop thread appends to while the test thread waits and reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> frames;
  std::vector<std::pair<int, int>> rawSizes;

  void add(std::string f) {
    std::lock_guard lock(mu);
    frames.push_back(std::move(f));
    cv.notify_all();
  }
  void addRaw(const Image& img) {
    std::lock_guard lock(mu);
    rawSizes.emplace_back(img.width, img.height);
    cv.notify_all();
  }
  // The 20 s ceiling makes a stalled loop fail the ASSERT instead of hanging; raw picks which list
  // is counted.
  bool waitFor(size_t n, bool raw = false) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return (raw ? rawSizes.size() : frames.size()) >= n; });
  }
};

// A 5 ms tick makes frames arrive quickly; the sink is captured by reference and must outlive the
// loop thread.
CaptureLoopOptions fastOptions(Sink& sink) {
  CaptureLoopOptions o;
  o.onFrame = [&](std::string f) { sink.add(std::move(f)); };
  o.tick = 5ms;
  return o;
}

// Frames up to 1920x1080 keep their size, and anything larger comes out at exactly 1920x1080. That
// holds for one extra column (1921) and for another aspect ratio (2560x1600), so the aspect ratio
// is not kept.
TEST(CaptureLoop, SendsJpegFramesAtTheirSizeOrResampledToFullHd) {
  struct Case {
    int w, h, outW, outH;
  };
  for (const Case c : {Case{1280, 1024, 1280, 1024}, Case{1920, 1080, 1920, 1080},
                       Case{2560, 1600, 1920, 1080}, Case{1921, 1080, 1920, 1080}}) {
    FakeCapturer capturer(c.w, c.h);
    Sink sink;
    {
      // Leaving the inner scope makes the jthread request stop and join, so the frames and the
      // close count read afterwards are final.
      std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, fastOptions(sink)); });
      ASSERT_TRUE(sink.waitFor(3));
    }
    for (const auto& f : sink.frames) {
      const auto s = jpegSize(f);
      EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h;
      EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h;
    }
    EXPECT_EQ(capturer.closes.load(), 1) << "the loop closes its capturer when it ends";
  }
}

TEST(CaptureLoop, LogsGrabFailuresAtDebugAndKeepsGoing) {
  FakeCapturer capturer(64, 48);
  // Two failures are queued for the next grabs; the loop must log each and still go on to deliver
  // a good frame.
  capturer.failNext({"capture: display went away", "capture: display went away"});
  Sink sink;
  // The level is lowered before stdout is captured, so DEBUG lines are written, and it is restored
  // afterwards.
  log::setMinLevel(log::Level::kDebug);
  ::testing::internal::CaptureStdout();
  {
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, fastOptions(sink)); });
    ASSERT_TRUE(sink.waitFor(1));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::setMinLevel(log::Level::kInfo);
  size_t lines = 0;
  // Counts occurrences of the quoted message; ++pos steps past each match so the same one is not
  // found again.
  for (size_t pos = 0; (pos = out.find("\"capture error\"", pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, 2u) << out;
  EXPECT_NE(out.find(R"("level":"DEBUG","msg":"capture error","err":"capture: display went away")"),
            std::string::npos)
      << out;
  EXPECT_GE(capturer.frames.load(), 3);
}

// With a 300 ms period and 750 ms of running, statistics are due at about 300 and 600 ms, hence
// exactly two lines.
TEST(CaptureLoop, LogsStatisticsOncePerPeriod) {
  FakeCapturer capturer(320, 240);
  Sink sink;
  auto options = fastOptions(sink);
  options.tick = 10ms;
  options.statsPeriod = 300ms;
  ::testing::internal::CaptureStdout();
  {
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
    std::this_thread::sleep_for(750ms);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<nlohmann::json> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    // Parsing with exceptions off marks non-JSON lines as discarded instead of throwing, so stray
    // output is skipped.
    auto j = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    if (!j.is_discarded() && j.value("msg", "") == "agent capture stats") lines.push_back(j);
  }
  ASSERT_EQ(lines.size(), 2u) << out;
  for (const auto& j : lines) {
    EXPECT_EQ(j["level"], "INFO");
    ASSERT_TRUE(j["fps"].is_number_float()) << j;
    // Frames in the period / its length: at most one per 10 ms tick.
    EXPECT_GT(j["fps"].get<double>(), 0.0);
    // A 10 ms tick allows about 30 frames in 300 ms; 31/0.3, about 103 fps, leaves one frame of
    // slack.
    EXPECT_LE(j["fps"].get<double>(), 31.0 / 0.3);
    EXPECT_TRUE(j["avg_encode_ms"].is_number_integer()) << j;
    EXPECT_TRUE(j["frame_kb"].is_number_integer()) << j;
  }
  // The keys come in this order, after time, level and msg.
  EXPECT_NE(out.find(R"("msg":"agent capture stats","fps":)"), std::string::npos);
  EXPECT_NE(out.find(R"(,"avg_encode_ms":)"), std::string::npos);
}

// With a raw consumer and JPEG off, no Base64 frames are produced. The 2560x1600 source still
// reaches the raw hook at 1920x1080, so resampling happens before both outputs.
TEST(CaptureLoop, RawFramesWithoutJpegSkipEncodingEntirely) {
  FakeCapturer capturer(2560, 1600);
  Sink sink;
  auto options = fastOptions(sink);
  options.onRawFrame = [&](const Image& img) { sink.addRaw(img); };
  auto encodeJpeg = std::make_shared<std::atomic<bool>>(false);
  options.encodeJpeg = encodeJpeg;
  {
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
    ASSERT_TRUE(sink.waitFor(3, /*raw=*/true));
    {
      std::lock_guard lock(sink.mu);
      EXPECT_TRUE(sink.frames.empty()) << "no JPEG/Base64 while a raw consumer takes the frames";
    }

    // The streamer gave up: the same loop now makes JPEG frames as well.
    encodeJpeg->store(true);
    ASSERT_TRUE(sink.waitFor(2));
  }
  EXPECT_EQ(jpegSize(sink.frames[0]).width, 1920);
  for (auto [w, h] : sink.rawSizes) {
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
  }
}

// Left unset, encodeJpeg lets both outputs run; 640x480 passes unscaled to each.
TEST(CaptureLoop, RawFramesAndJpegTogether) {
  FakeCapturer capturer(640, 480);
  Sink sink;
  auto options = fastOptions(sink);
  options.onRawFrame = [&](const Image& img) { sink.addRaw(img); };
  {
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
    ASSERT_TRUE(sink.waitFor(2));
    ASSERT_TRUE(sink.waitFor(2, /*raw=*/true));
  }
  EXPECT_EQ(jpegSize(sink.frames[0]).width, 640);
  EXPECT_EQ(sink.rawSizes[0], std::make_pair(640, 480));
}

// A screen that is either still or changes at every grab.
class ScriptedCapturer : public FakeCapturer {
 public:
  ScriptedCapturer() : FakeCapturer(64, 48) {}
  // While moving is set, each grab writes a new counter value into one pixel byte, so successive
  // pictures differ. The byte wraps after 255.
  Result<Image> frame() override {
    auto img = FakeCapturer::frame();
    if (img && moving) img->pixels.get()[17] = static_cast<uint8_t>(++n_);
    return img;
  }
  // Atomic because the test thread flips it while the loop thread reads it in frame().
  std::atomic<bool> moving{false};

 private:
  uint8_t n_ = 0;
};

// Options that count raw frames and turn JPEG off, so only the raw path is measured.
struct RawCounter {
  std::atomic<int> frames{0};
  CaptureLoopOptions options() {
    CaptureLoopOptions o;
    o.onRawFrame = [this](const Image&) { frames++; };
    o.encodeJpeg = std::make_shared<std::atomic<bool>>(false);
    return o;
  }
};

// A still screen gives its first picture plus stillRefreshFrames copies, here 1 + 3 = 4. With
// keep-alive at 0, nothing more follows, while grabs go on about every 5 ms.
TEST(CaptureLoop, AStillScreenSendsAFewRefreshCopiesThenNothingUntilItChanges) {
  ScriptedCapturer capturer;
  RawCounter raw;
  auto options = raw.options();
  options.tick = 5ms;
  options.stillRefreshFrames = 3;
  options.stillKeepAliveTicks = 0;
  std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(raw.frames.load(), 1 + 3) << "the first picture and its refresh copies";
  EXPECT_GT(capturer.frames.load(), 20) << "the screen is still watched";

  capturer.moving = true;
  std::this_thread::sleep_for(100ms);
  capturer.moving = false;
  const int afterMoving = raw.frames.load();
  // 100 ms of motion at a 5 ms tick allows around 20 changed pictures; the bound of 9 is loose on
  // purpose.
  EXPECT_GE(afterMoving, 4 + 5) << "every changed picture goes out";
  std::this_thread::sleep_for(300ms);
  // Once motion stops, at most the three refresh copies follow, plus one picture that may be in
  // flight.
  EXPECT_LE(raw.frames.load(), afterMoving + 3 + 1) << "then only refresh copies of the last one";
}

// After the four initial outputs, one copy goes out every 10 grabs. For example, 84 grabs give
// (84-4)/10 = 8 copies, and the bounds allow 7 to 9.
TEST(CaptureLoop, AfterTheRefreshCopiesAStillScreenSendsOneCopyPerKeepAliveTicks) {
  ScriptedCapturer capturer;
  RawCounter raw;
  auto options = raw.options();
  options.tick = 5ms;
  options.stillRefreshFrames = 3;
  options.stillKeepAliveTicks = 10;
  std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
  std::this_thread::sleep_for(400ms);
  const int grabs = capturer.frames.load();
  const int copies = raw.frames.load() - (1 + 3);
  // One copy per ten grabs after the first four, give or take the one in progress.
  EXPECT_GE(copies, (grabs - 4) / 10 - 1) << grabs << " grabs";
  EXPECT_LE(copies, (grabs - 4) / 10 + 1) << grabs << " grabs";
  EXPECT_GE(copies, 2);
}

// A moving screen with JPEG off is sent at the fast tick, 600/10 = 60 frames, bounded 35 to 61.
// With JPEG on, the loop stays at the 40 ms tick, 600/40 = 15 frames, bounded 10 to 16.
TEST(CaptureLoop, RawFramesOfAMovingScreenComeAtTheFastTickJpegAtTheNormalOne) {
  struct Case {
    bool jpeg;
    int minFrames, maxFrames;  // in 600 ms at ticks of 40 ms (15) and 10 ms (60)
  };
  for (const Case c : {Case{false, 35, 61}, Case{true, 10, 16}}) {
    ScriptedCapturer capturer;
    capturer.moving = true;
    RawCounter raw;
    auto options = raw.options();
    options.encodeJpeg = std::make_shared<std::atomic<bool>>(c.jpeg);
    options.tick = 40ms;
    options.fastTick = 10ms;
    {
      std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, capturer, options); });
      std::this_thread::sleep_for(600ms);
    }
    EXPECT_GE(raw.frames.load(), c.minFrames) << (c.jpeg ? "with JPEG" : "raw only");
    EXPECT_LE(raw.frames.load(), c.maxFrames) << (c.jpeg ? "with JPEG" : "raw only");
  }
}

TEST(CaptureLoop, StopsPromptlyAndClosesTheCapturer) {
  FakeCapturer capturer(64, 48);
  CaptureLoopOptions options;
  // An hour-long tick means only the stop request can end the wait, so finishing within 1 s shows
  // the wait is interruptible.
  options.tick = std::chrono::hours(1);
  std::stop_source stop;
  // A plain thread with its own stop_source lets the test time request_stop and join separately.
  std::thread loop([&] { runCaptureLoop(stop.get_token(), capturer, options); });
  std::this_thread::sleep_for(20ms);
  const auto t = std::chrono::steady_clock::now();
  stop.request_stop();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);
  // No grab happened in the first 20 ms, so the loop waits a tick before its first grab, yet it
  // still closes the capturer exactly once.
  EXPECT_EQ(capturer.frames.load(), 0);
  EXPECT_EQ(capturer.closes.load(), 1);
}

}  // namespace
}  // namespace velmor::capture
