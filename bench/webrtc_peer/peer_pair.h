// The measuring side of a two-process peer benchmark: the relay of the remote side's lines, the
// control messages that reach the local peer, and the bare "files" throughput between the two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/internal/webrtc/peer.h"
#include "bench/webrtc_peer/line_pipe.h"
#include "common/result.h"

namespace velmor::bench {

using Clock = std::chrono::steady_clock;

// Lines from the remote side: signals go to the current local peer, the rest is queued.
class Relay {
 public:
  explicit Relay(LinePipe& pipe) : pipe_(pipe), thread_([this](std::stop_token st) { run(st); }) {}

  void setPeer(webrtc::Peer* peer) {
    std::lock_guard lock(peerMu_);
    peer_ = peer;
  }
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty(); })) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  bool waitEvent(const std::string& ev, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto line = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return false;
      nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("ev", "") == ev) return true;
      if (j.is_object() && j.value("ev", "") == "fatal") std::fprintf(stderr, "remote: %s\n", line->c_str());
    }
    return false;
  }

 private:
  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      auto line = pipe_.readLine(std::chrono::milliseconds(100));
      if (!line) continue;
      if (line->starts_with("{\"ev\":\"signal\"") || line->find("\"ev\":\"signal\"") != std::string::npos) {
        nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
        if (j.is_object() && j.value("ev", "") == "signal") {
          std::lock_guard lock(peerMu_);
          if (peer_ && j.value("kind", "") == webrtc::kAnswerKind)
            (void)peer_->setRemoteDescription(j["data"]);
          if (peer_ && j.value("kind", "") == webrtc::kIceKind) (void)peer_->addICECandidate(j["data"]);
          continue;
        }
      }
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(*line));
      cv_.notify_all();
    }
  }

  LinePipe& pipe_;
  std::mutex peerMu_;
  webrtc::Peer* peer_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::jthread thread_;
};

// Control messages arriving at the local peer.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;

  void push(std::string m) {
    std::lock_guard lock(mu);
    messages.push_back(std::move(m));
    cv.notify_all();
  }
  std::optional<std::string> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, timeout, [&] { return !messages.empty(); })) return std::nullopt;
    std::string m = std::move(messages.front());
    messages.pop_front();
    return m;
  }
};

inline bool allOpen(const webrtc::Peer& peer) {
  for (const char* label : {"chat", "files", "control", "input"}) {
    auto ch = peer.channel(label);
    if (!ch || !ch->isOpen()) return false;
  }
  return true;
}

// An agent peer here connected to the remote side's operator peer, all four channels open on both
// sides. Control messages arriving here go to `inbox`. `createdAt`, when given, receives the time the
// local peer was being created, once the remote side was ready: set-up times count from there.
Result<std::unique_ptr<webrtc::Peer>> connectToRemote(RemoteProcess& remote, Relay& relay, Inbox& inbox,
                                                      Clock::time_point* createdAt = nullptr);

struct BulkResult {
  double mibPerSecond = 0;
  uint64_t peakBuffered = 0;
};

// Sends `bytes` on "files" in `chunk`-byte messages, paced by the buffered amount as file transfers
// are, and times it until the remote side confirms it has them all.
Result<BulkResult> bulkThroughput(webrtc::Peer& peer, Inbox& inbox, uint64_t bytes, size_t chunk);

}  // namespace velmor::bench
