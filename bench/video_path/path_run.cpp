/*
 * Runs one streaming benchmark: it starts a viewer (a child process speaking JSON lines, or a
 * browser viewer), a VideoStreamer whose signals are routed to that viewer, and a thread that
 * pushes numbered 1920×1080 frames every 33.333 ms. Each push records its time in Measurements
 * under the frame's 16-bit counter. The viewer reports the counters it shows, and Measurements
 * turns the difference into a latency, kept only while `measuring` is set. After the first shown
 * frame and two seconds of warm-up, the run snapshots counters and CPU time, sleeps for
 * config.seconds and snapshots again. Rates, latency percentiles and CPU shares all come from the
 * differences.
 */
#include "bench/video_path/path_run.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/video_path/desktop_frames.h"
#include "tests/support/line_process.h"
#include "tests/videostream/support/browser_viewer.h"
#include "tests/videostream/support/signal_relay.h"

namespace velmor::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sums user and system time for the whole process, in seconds. The generator's own thread time is
// subtracted later to get the sender's share.
double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Gives the CPU time of the calling thread only, in ns. The pusher brackets frames.make with it so
// frame generation can be separated from process CPU.
int64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The browser viewer's shownAtMs is compared against this wall-clock value, so both sides of that
// latency use the system clock.
double wallMsNow() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the viewer side reports, whichever viewer it is.
struct Measurements {
  // Slots are indexed by the 16-bit counter, so each is reused every 65536 frames (about 36
  // minutes at 30 fps). Zero means never pushed, and reports for such counters are ignored. These
  // hold steady-clock ns for the child viewer.
  std::array<std::atomic<int64_t>, 65536> pushedSteadyNs{};
  // These are the same slots in wall-clock ms, used by the browser viewer's frame handler.
  std::array<std::atomic<double>, 65536> pushedWallMs{};
  std::atomic<bool> measuring{false};
  // Counts every shown frame, measuring or not. runPath polls it to detect that the first frame
  // got through.
  std::atomic<uint64_t> anyShown{0};
  std::mutex mu;
  std::vector<double> latenciesMs;  // frames shown while measuring
  // Holds the counters of frames shown while measuring. Duplicates are removed at the end, so
  // fpsShown counts distinct frames.
  std::vector<uint16_t> counters;

  // Called from viewer threads; `mu` guards both vectors against the final read in runPath.
  void shown(uint16_t counter, double latencyMs) {
    anyShown++;
    if (!measuring) return;
    std::lock_guard lock(mu);
    latenciesMs.push_back(latencyMs);
    counters.push_back(counter);
  }
};

// The GStreamer viewer in a child process, speaking JSON lines.
class ChildViewer {
 public:
  // With VP8 as the only configured codec, "VP8" is passed to the child, which restricts the
  // codecs it accepts. The reader thread starts at once, so `this` must be fully set up before it.
  ChildViewer(const RunConfig& config, std::function<void(std::string, std::string)> onSignal,
              Measurements& m)
      : onSignal_(std::move(onSignal)), m_(m) {
    std::vector<std::string> argv{config.selfExe, "--receiver-child"};
    if (config.options.codecs.size() == 1 && config.options.codecs[0] == videostream::VideoCodec::kVP8) {
      argv.push_back("VP8");
    }
    child_ = std::make_unique<test::LineProcess>(
        test::LineProcess::Options{.argv = argv, .stderrPath = "/tmp/velmor-video-path-receiver.log"});
    reader_ = std::thread([this] { read(); });
  }
  // Asks the child to quit and closes its input first. Setting stop_ then ends the read loop
  // within one 200 ms readLine timeout, so the join does not hang.
  ~ChildViewer() {
    child_->writeLine(R"({"kind":"quit"})");
    child_->closeInput();
    stop_ = true;
    reader_.join();
  }
  void send(const std::string& kind, const std::string& data) {
    child_->writeLine(nlohmann::json{{"kind", kind}, {"data", data}}.dump());
  }

 private:
  // Frame lines carry "<counter> <ns>" with the arrival time on the steady clock, the same clock
  // as pushedSteadyNs. For example, pushed at 1,000,000,000 ns and arrived at 1,045,000,000 ns
  // gives 45 ms. Unparsable lines and frame data are skipped, and every other kind is a signal
  // passed to onSignal_.
  void read() {
    while (!stop_ && child_->running()) {
      auto line = child_->readLine(200ms);
      if (!line) continue;
      auto msg = nlohmann::json::parse(*line, nullptr, false);
      if (msg.is_discarded()) continue;
      const std::string kind = msg.value("kind", "");
      const std::string data = msg.value("data", "");
      if (kind == "frame") {
        unsigned counter = 0;
        long long ns = 0;
        if (std::sscanf(data.c_str(), "%u %lld", &counter, &ns) != 2) continue;
        const int64_t pushed = m_.pushedSteadyNs[counter & 0xffff].load();
        if (pushed > 0) m_.shown(static_cast<uint16_t>(counter), static_cast<double>(ns - pushed) / 1e6);
      } else {
        onSignal_(kind, data);
      }
    }
  }

  std::function<void(std::string, std::string)> onSignal_;
  Measurements& m_;
  std::unique_ptr<test::LineProcess> child_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Takes a nearest-rank value from a sorted copy, rounding the index. With 20 values and p=0.95,
// 0.95*19+0.5=18.55 gives index 18; p=1.0 gives the maximum. An empty input yields 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

RunResult runPath(const RunConfig& config) {
  RunResult result;
  auto m = std::make_unique<Measurements>();
  videostream::testing::SignalRelay relay;
  std::unique_ptr<videostream::VideoStreamer> streamer;
  std::unique_ptr<ChildViewer> child;
  std::unique_ptr<videostream::testing::BrowserViewer> browser;

  // Posts onto the relay, so streamer->handleSignal runs on the relay's thread rather than the
  // viewer's reader thread. The task reads `streamer` when it runs, not when it is posted.
  auto toStreamer = [&](std::string kind, std::string data) {
    relay.post([&, kind, data] {
      Status st = streamer->handleSignal(kind, data);
      if (!st)
        std::fprintf(stderr, "%s: streamer %s: %s\n", config.name.c_str(), kind.c_str(),
                     st.errorText().c_str());
    });
  };
  std::function<void(const std::string&, const std::string&)> toViewer;
  if (config.viewer == Viewer::kGStreamer) {
    child = std::make_unique<ChildViewer>(config, toStreamer, *m);
    toViewer = [&](const std::string& k, const std::string& d) { child->send(k, d); };
  } else {
    // If the browser viewer cannot run, the reason is returned as the error before any streamer is
    // created.
    if (auto why = videostream::testing::BrowserViewer::unavailableReason(config.browserDir)) {
      result.error = *why;
      return result;
    }
    browser = std::make_unique<videostream::testing::BrowserViewer>(config.browserDir, toStreamer);
    if (!browser->waitReady(60s)) {
      result.error = "Chromium did not start";
      return result;
    }
    // Browser latency is shown time minus pushed time, both wall-clock ms.
    browser->setFrameHandler([&](uint32_t counter, double shownAtMs) {
      const double pushed = m->pushedWallMs[counter & 0xffff].load();
      if (pushed > 0) m->shown(static_cast<uint16_t>(counter), shownAtMs - pushed);
    });
    if (config.options.codecs.size() == 1 && config.options.codecs[0] == videostream::VideoCodec::kVP8) {
      browser->send("accept", R"(["VP8"])");
    }
    browser->send("measure", "");
    toViewer = [&](const std::string& k, const std::string& d) { browser->send(k, d); };
  }

  auto options = config.options;
  // Works on a copy, so the caller's config is left unchanged.
  options.addLoopbackCandidates = true;
  streamer = std::make_unique<videostream::VideoStreamer>(
      "bench", std::vector<ICEServerConfig>{},
      [&](std::string kind, std::string data) {
        toViewer(kind, data);
        return Status::success();
      },
      options);

  DesktopFrames frames(1920, 1080);
  std::atomic<bool> stopPushing{false};
  std::atomic<int64_t> generatorNs{0};
  std::atomic<uint64_t> pushed{0};
  // The pusher starts before streamer->start, and counters begin at 1; n wraps through uint16.
  // Pacing uses absolute deadlines, so a late frame does not shift later ones: if a frame
  // overruns, the next one is pushed immediately.
  std::thread pusher([&] {
    auto next = Clock::now();
    for (uint32_t n = 1; !stopPushing; ++n) {
      const auto counter = static_cast<uint16_t>(n);
      const int64_t before = threadCpuNs();
      const auto& px = frames.make(counter);
      generatorNs += threadCpuNs() - before;
      // Push times are stored before pushFrame, so no viewer report can arrive before its slot is
      // filled.
      m->pushedSteadyNs[counter] =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      m->pushedWallMs[counter] = wallMsNow();
      streamer->pushFrame({px.data(), frames.width(), frames.height(), frames.width() * 4});
      pushed++;
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  });
  // Stops and joins the pusher before streamer->stop, so no pushFrame runs during or after stop.
  // The relay stops last.
  auto finish = [&] {
    stopPushing = true;
    pusher.join();
    streamer->stop();
    relay.stop();
  };

  // On failure the pusher is already running, so finish() must still join it.
  if (Status st = streamer->start(); !st) {
    finish();
    result.error = "start: " + st.errorText();
    return result;
  }
  // Waits up to 30 s, in 50 ms steps, for any frame to be shown.
  const auto deadline = Clock::now() + 30s;
  while (m->anyShown == 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  if (m->anyShown == 0) {
    finish();
    result.error = "no frame reached the viewer";
    return result;
  }
  std::this_thread::sleep_for(2s);  // warm-up: first keyframe, rate control, jitter buffer

  // Returns Chromium's framesDecoded from its stats. It is 0 for the child viewer, or if no stats
  // come within 2 s.
  auto chromiumDecoded = [&]() -> uint64_t {
    if (!browser) return 0;
    auto s = browser->waitForStats(2s, [](const auto&) { return true; });
    return s ? s->framesDecoded : 0;
  };
  // The snapshots bracket the window: the same quantities are read before and after, in mirrored
  // order, around the measuring flag.
  const uint64_t decoded0 = chromiumDecoded();
  const auto stats0 = streamer->stats();
  const uint64_t pushed0 = pushed;
  const double cpu0 = processCpuSeconds();
  const int64_t gen0 = generatorNs;
  const auto t0 = Clock::now();
  m->measuring = true;
  std::this_thread::sleep_for(std::chrono::seconds(config.seconds));
  m->measuring = false;
  const auto t1 = Clock::now();
  const double cpu1 = processCpuSeconds();
  const int64_t gen1 = generatorNs;
  const uint64_t pushed1 = pushed;
  const auto stats1 = streamer->stats();
  const uint64_t decoded1 = chromiumDecoded();
  // Uses the measured interval rather than config.seconds, because the sleep can overshoot.
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  finish();

  // The child viewer lives until return and may still call shown. `measuring` is false by then,
  // but the lock keeps the read consistent anyway.
  std::lock_guard lock(m->mu);
  std::vector<uint16_t> distinct = m->counters;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  result.ok = true;
  result.codec = stats1.codec;
  result.encoder = stats1.encoder;
  result.fpsPushed = static_cast<double>(pushed1 - pushed0) / seconds;
  result.fpsEncoded = static_cast<double>(stats1.framesEncoded - stats0.framesEncoded) / seconds;
  result.fpsShown = static_cast<double>(distinct.size()) / seconds;
  result.fpsDecodedStats = browser ? static_cast<double>(decoded1 - decoded0) / seconds : 0;
  result.latencyMedianMs = percentile(m->latenciesMs, 0.5);
  result.latencyP95Ms = percentile(m->latenciesMs, 0.95);
  result.latencyMaxMs = percentile(m->latenciesMs, 1.0);
  // For example, 1.5e9 ns of generator time over 10 s gives 0.15 cores.
  result.generatorCores = static_cast<double>(gen1 - gen0) / 1e9 / seconds;
  // For example, 9 s of process CPU over 10 s gives 0.9 cores; less 0.15 for the generator, that
  // leaves 0.75 sender cores.
  result.senderCores = (cpu1 - cpu0) / seconds - result.generatorCores;
  const uint64_t encoded = stats1.framesEncoded - stats0.framesEncoded;
  // For example, 0.75 cores × 10 s × 1000 / 300 encoded frames gives 25 ms per frame. With no
  // encoded frames the result is 0.
  result.senderMsPerFrame = encoded ? result.senderCores * seconds * 1000 / static_cast<double>(encoded) : 0;
  const uint64_t in = stats1.framesIn - stats0.framesIn;
  // The share is of frames the streamer took in during the window, which is 0 if none came in.
  result.droppedShare =
      in ? static_cast<double>(stats1.framesDropped - stats0.framesDropped) / static_cast<double>(in) : 0;
  return result;
}

}  // namespace velmor::bench
