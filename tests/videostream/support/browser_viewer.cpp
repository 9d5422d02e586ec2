/*
 * Runs the node driver for headless Chromium as a child process and turns its line protocol into
 * calls and waitable state. A reader thread parses each line as a JSON object with a kind and
 * string data. answer and ice go straight to the signal callback and frame goes to the frame
 * handler; ready, state, error and stats update fields under mu_ and wake waiters on cv_. send
 * writes lines the other way, and waitReady and waitForStats block on cv_ until the wanted state,
 * a timeout or the driver's end.
 */
#include "tests/videostream/support/browser_viewer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace velmor::videostream::testing {
namespace {

std::string chromiumPath() {
  const char* env = std::getenv("CHROMIUM_PATH");
  // Uses CHROMIUM_PATH when it is set and non-empty, otherwise the default install path.
  return env && *env ? env : "/usr/bin/chromium";
}

// Splits PATH at each ':' and looks for an executable file of that name there. Empty entries are
// skipped, and the start <= size bound lets the entry after the last colon be read.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Checks in order and names the first missing requirement: the Chromium executable, node on PATH,
// then the driver's playwright-core package.
std::optional<std::string> BrowserViewer::unavailableReason(const std::string& browserDir) {
  if (access(chromiumPath().c_str(), X_OK) != 0) return "no Chromium at " + chromiumPath();
  if (!onPath("node")) return "node is not installed";
  if (!std::filesystem::exists(browserDir + "/node_modules/playwright-core")) {
    return "playwright-core is not installed: run `npm ci` in " + browserDir;
  }
  return std::nullopt;
}

// The log name joins the process id and this object's address, so viewers in one process or in
// parallel test processes each get their own file.
BrowserViewer::BrowserViewer(const std::string& browserDir,
                             std::function<void(std::string, std::string)> onSignal)
    : stderrPath_(std::filesystem::temp_directory_path() /
                  ("velmor-browser-viewer-" + std::to_string(getpid()) + "-" +
                   std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log")),
      onSignal_(std::move(onSignal)) {
  // The driver runs in browserDir with its stderr in that log. The reader thread starts only after
  // child_ exists, since readLoop uses it at once.
  child_ = std::make_unique<test::LineProcess>(test::LineProcess::Options{
      .argv = {"node", browserDir + "/driver.mjs"}, .workDir = browserDir, .stderrPath = stderrPath_});
  reader_ = std::thread([this] { readLoop(); });
}

// Asks the driver to quit and closes its input, then stops and joins the reader, which checks
// stop_ after each readLine of at most 200 ms. The child is released only after the reader can no
// longer use it.
BrowserViewer::~BrowserViewer() {
  child_->writeLine(R"({"kind":"quit"})");
  child_->closeInput();
  stop_ = true;
  reader_.join();
  child_.reset();
}

void BrowserViewer::readLoop() {
  while (!stop_) {
    auto line = child_->readLine(std::chrono::milliseconds(200));
    // No line within 200 ms ends the loop only when the driver has exited; lines that are not JSON
    // objects are ignored.
    if (!line) {
      if (!child_->running()) break;
      continue;
    }
    auto msg = nlohmann::json::parse(*line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) continue;
    const std::string kind = msg.value("kind", "");
    const std::string data =
        msg.contains("data") && msg["data"].is_string() ? msg["data"].get<std::string>() : "";
    // Signals go to the callback on this thread, without taking mu_.
    if (kind == "answer" || kind == "ice") {
      onSignal_(kind, data);
      continue;
    }
    if (kind == "frame") {
      std::function<void(uint32_t, double)> handler;
      {
        std::lock_guard lock(mu_);
        handler = onFrame_;
      }
      unsigned counter = 0;
      double at = 0;
      if (handler && std::sscanf(data.c_str(), "%u %lf", &counter, &at) == 2) handler(counter, at);
      continue;
    }
    std::lock_guard lock(mu_);
    if (kind == "ready") {
      ready_ = true;
    } else if (kind == "state") {
      state_ = data;
    } else if (kind == "error") {
      errors_.push_back(data);
    } else if (kind == "stats") {
      // A stats line that is not JSON is dropped without waking waiters. Missing fields default to
      // zero or empty, and only bars of three numbers are kept.
      auto j = nlohmann::json::parse(data, nullptr, false);
      if (j.is_discarded()) continue;
      BrowserStats s;
      s.framesDecoded = j.value("framesDecoded", 0ull);
      s.framesDropped = j.value("framesDropped", 0ull);
      s.bytesReceived = j.value("bytesReceived", 0ull);
      s.frameWidth = j.value("frameWidth", 0);
      s.frameHeight = j.value("frameHeight", 0);
      s.videoWidth = j.value("videoWidth", 0);
      s.videoHeight = j.value("videoHeight", 0);
      s.codec = j.value("codec", "");
      for (const auto& bar : j.value("bars", nlohmann::json::array())) {
        if (bar.is_array() && bar.size() == 3)
          s.bars.push_back({bar[0].get<int>(), bar[1].get<int>(), bar[2].get<int>()});
      }
      stats_ = std::move(s);
      // statsSeen_ counts snapshots, so waiters can tell a new one from an equal older one.
      ++statsSeen_;
    }
    cv_.notify_all();
  }
  // Reached on stop_ or when the driver has exited; setting ended_ wakes every waiter so none sits
  // out its timeout.
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

bool BrowserViewer::waitReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // True only if ready arrived; a timeout or the driver's end gives false.
  return cv_.wait_for(lock, timeout, [&] { return ready_ || ended_; }) && ready_;
}

void BrowserViewer::send(const std::string& kind, const std::string& data) {
  child_->writeLine(nlohmann::json{{"kind", kind}, {"data", data}}.dump());
}

std::optional<BrowserStats> BrowserViewer::waitForStats(
    std::chrono::milliseconds timeout, const std::function<bool(const BrowserStats&)>& accept) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  // seen starts at 0, so a snapshot taken before the call is still judged once, and after that
  // each new snapshot is judged once.
  uint64_t seen = 0;
  while (true) {
    if (!cv_.wait_until(lock, deadline, [&] { return ended_ || (stats_ && statsSeen_ != seen); })) {
      return std::nullopt;
    }
    // The driver's end wins even over a snapshot that would pass.
    if (ended_) return std::nullopt;
    seen = statsSeen_;
    if (accept(*stats_)) return stats_;
  }
}

void BrowserViewer::setFrameHandler(std::function<void(uint32_t, double)> handler) {
  std::lock_guard lock(mu_);
  onFrame_ = std::move(handler);
}

std::string BrowserViewer::connectionState() {
  std::lock_guard lock(mu_);
  return state_;
}

std::vector<std::string> BrowserViewer::errors() {
  std::lock_guard lock(mu_);
  return errors_;
}

}  // namespace velmor::videostream::testing
