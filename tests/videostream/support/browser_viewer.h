// Headless Chromium as the operator's viewer: browser/driver.mjs (Playwright) opens viewer.html,
// whose RTCPeerConnection answers our offer. Signals and the page's statistics travel as JSON lines
// over the driver's stdin and stdout.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/line_process.h"
#include "tests/videostream/support/test_pattern.h"

namespace velmor::videostream::testing {

struct BrowserStats {
  uint64_t framesDecoded = 0;
  uint64_t framesDropped = 0;
  uint64_t bytesReceived = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  int videoWidth = 0;
  int videoHeight = 0;
  std::string codec;      // "video/H264", "video/VP8"
  std::vector<Rgb> bars;  // mean colour of each bar's centre block
};

class BrowserViewer {
 public:
  // Why the viewer cannot run here (no chromium, node or playwright-core), or nullopt.
  static std::optional<std::string> unavailableReason(const std::string& browserDir);

  // `onSignal` gets the page's "answer" and "ice" signals, on the reader thread.
  BrowserViewer(const std::string& browserDir,
                std::function<void(std::string kind, std::string data)> onSignal);
  ~BrowserViewer();

  bool waitReady(std::chrono::milliseconds timeout);
  // "offer", "ice", or "accept" (JSON list of encoding names the answer may keep; before the offer).
  void send(const std::string& kind, const std::string& data);
  std::optional<BrowserStats> waitForStats(std::chrono::milliseconds timeout,
                                           const std::function<bool(const BrowserStats&)>& accept);
  // Called on the reader thread with each "frame" report of the page's measure mode: the counter
  // drawn into the frame and the wall-clock time (ms since the epoch) at which it was shown.
  void setFrameHandler(std::function<void(uint32_t counter, double shownAtMs)> handler);
  std::string connectionState();
  std::vector<std::string> errors();
  std::string stderrPath() const { return stderrPath_; }

 private:
  void readLoop();

  std::string stderrPath_;
  std::function<void(std::string, std::string)> onSignal_;
  std::function<void(uint32_t, double)> onFrame_;  // guarded by mu_
  std::unique_ptr<test::LineProcess> child_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool ended_ = false;
  std::optional<BrowserStats> stats_;
  uint64_t statsSeen_ = 0;
  std::string state_;
  std::vector<std::string> errors_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace velmor::videostream::testing
