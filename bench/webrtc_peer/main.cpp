// Benchmark of the backend peer connection between two processes over loopback:
//   0. warm-up of the stack (GStreamer and the process's DTLS key), done once per process;
//   1. time from Peer::create to all four channels open on both sides (target: under 1 s);
//   2. round trip of small messages on "control" (target: p99 under 5 ms), with the same round
//      trip over the processes' pipe as the baseline measured in this run;
//   3. throughput on "files" in 64 KiB chunks paced by the buffered amount (MiB/s).
// Must run in a loopback-only network namespace (see CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/webrtc/peer.h"
#include "bench/webrtc_peer/line_pipe.h"
#include "bench/webrtc_peer/remote_side.h"
#include "common/log.h"

namespace velmor::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using webrtc::Peer;

constexpr int kOpenRounds = 5;
constexpr int kPings = 2000;
constexpr int kWarmup = 100;
constexpr uint64_t kBulkBytes = 64ull << 20;
constexpr uint64_t kHighWater = webrtc::kBulkHighWater;
constexpr uint64_t kLowThreshold = webrtc::kBulkLowThreshold;

// Lines from the remote side: signals go to the current local peer, the rest is queued.
class Relay {
 public:
  explicit Relay(LinePipe& pipe) : pipe_(pipe), thread_([this](std::stop_token st) { run(st); }) {}

  void setPeer(Peer* peer) {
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
      json j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("ev", "") == ev) return true;
      if (j.is_object() && j.value("ev", "") == "fatal") std::fprintf(stderr, "remote: %s\n", line->c_str());
    }
    return false;
  }

 private:
  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      auto line = pipe_.readLine(100ms);
      if (!line) continue;
      if (line->starts_with("{\"ev\":\"signal\"") || line->find("\"ev\":\"signal\"") != std::string::npos) {
        json j = json::parse(*line, nullptr, false);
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
  Peer* peer_ = nullptr;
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

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

bool allOpen(const Peer& peer) {
  for (const char* label : {"chat", "files", "control", "input"}) {
    auto ch = peer.channel(label);
    if (!ch || !ch->isOpen()) return false;
  }
  return true;
}

int run() {
  log::setMinLevel(log::Level::kWarn);  // keep the state lines out of the report
  const auto warmStart = Clock::now();
  if (Status st = webrtc::warmUp(); !st) {
    std::fprintf(stderr, "warm-up: %s\n", st.errorText().c_str());
    return 1;
  }
  const double warmMs = ms(Clock::now() - warmStart);
  RemoteProcess remote("/proc/self/exe");
  Relay relay(remote.pipe());
  Inbox inbox;

  auto makePeer = [&]() -> std::unique_ptr<Peer> {
    webrtc::PeerOptions options;
    options.addLoopbackCandidates = true;
    auto created = Peer::create(
        "bench-operator",
        [&remote](std::string_view kind, const std::string&, const std::string& data) {
          remote.pipe().write({{"cmd", "signal"}, {"kind", kind}, {"data", data}});
          return Status::success();
        },
        {}, options);
    if (!created) {
      std::fprintf(stderr, "create: %s\n", created.errorText().c_str());
      return nullptr;
    }
    auto peer = std::move(created.value());
    peer->handlers().onControlMessage = [&inbox](std::string m) { inbox.push(std::move(m)); };
    return peer;
  };

  // 1. Set-up time.
  std::vector<double> openMs;
  std::unique_ptr<Peer> peer;
  for (int round = 0; round < kOpenRounds; ++round) {
    relay.setPeer(nullptr);
    peer.reset();
    remote.pipe().write({{"cmd", "new"}});
    if (!relay.waitEvent("ready", 10s)) {
      std::fprintf(stderr, "remote side did not start\n");
      return 1;
    }
    const auto t0 = Clock::now();
    peer = makePeer();
    if (!peer || !peer->agentSetup()) return 1;
    relay.setPeer(peer.get());
    if (Status st = peer->agentCreateOffer(); !st) {
      std::fprintf(stderr, "offer: %s\n", st.errorText().c_str());
      return 1;
    }
    const bool remoteOpen = relay.waitEvent("open", 10s);
    while (!allOpen(*peer) && Clock::now() - t0 < 10s) std::this_thread::sleep_for(100us);
    if (!remoteOpen || !allOpen(*peer)) {
      std::fprintf(stderr, "channels did not open\n");
      return 1;
    }
    openMs.push_back(ms(Clock::now() - t0));
  }
  std::string rounds;
  for (double v : openMs) rounds += (rounds.empty() ? "" : ", ") + std::to_string(static_cast<int>(v + 0.5));

  // 2. Round trips on "control", and over the pipe as the baseline.
  std::vector<double> rtt;
  for (int i = 0; i < kWarmup + kPings; ++i) {
    const std::string payload = "{\"type\":\"ping\",\"seq\":" + std::to_string(i) + "}";
    const auto t0 = Clock::now();
    if (Status st = peer->sendControl(payload); !st) {
      std::fprintf(stderr, "send: %s\n", st.errorText().c_str());
      return 1;
    }
    auto echo = inbox.pop(5s);
    if (!echo || *echo != payload) {
      std::fprintf(stderr, "lost ping %d\n", i);
      return 1;
    }
    if (i >= kWarmup) rtt.push_back(ms(Clock::now() - t0));
  }
  std::vector<double> pipeRtt;
  for (int i = 0; i < kWarmup + kPings; ++i) {
    const std::string payload = "{\"ping\":" + std::to_string(i) + "}";
    const auto t0 = Clock::now();
    remote.pipe().writeRaw(payload);
    auto echo = relay.next(5s);
    if (!echo || *echo != payload) {
      std::fprintf(stderr, "lost pipe ping %d\n", i);
      return 1;
    }
    if (i >= kWarmup) pipeRtt.push_back(ms(Clock::now() - t0));
  }

  // 3. Bulk data on "files", paced by the buffered amount.
  auto files = peer->filesChannel();
  files->setBufferedAmountLowThreshold(kLowThreshold);
  const std::vector<uint8_t> chunk(webrtc::kMaxMessageSize, 0x5a);
  if (!peer->sendFileControl(std::to_string(kBulkBytes))) return 1;
  const auto bulkStart = Clock::now();
  uint64_t peakBuffered = 0;
  for (uint64_t sent = 0; sent < kBulkBytes; sent += chunk.size()) {
    if (!files->waitForBufferedAmountAtMost(kHighWater, {})) return 1;
    peakBuffered = std::max(peakBuffered, files->bufferedAmount());
    if (Status st = peer->sendFileChunk(chunk); !st) {
      std::fprintf(stderr, "chunk: %s\n", st.errorText().c_str());
      return 1;
    }
  }
  auto done = inbox.pop(60s);
  if (!done || *done != "got " + std::to_string(kBulkBytes)) {
    std::fprintf(stderr, "bulk transfer not confirmed\n");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - bulkStart).count();
  const double mibps = static_cast<double>(kBulkBytes) / (1024.0 * 1024.0) / seconds;

  relay.setPeer(nullptr);
  peer.reset();

  const double openMax = *std::max_element(openMs.begin(), openMs.end());
  const double p50 = percentile(rtt, 0.50);
  const double p99 = percentile(rtt, 0.99);
  const double pipeP50 = percentile(pipeRtt, 0.50);
  const double pipeP99 = percentile(pipeRtt, 0.99);
  std::printf("webrtc_peer benchmark (loopback, two processes)\n");
  std::printf("  stack warm-up (once per process, GStreamer + DTLS key): %.1f ms\n", warmMs);
  std::printf(
      "  create -> all channels open: median %.1f ms, max %.1f ms (rounds: %s ms)  [target < 1000 ms: %s]\n",
      percentile(openMs, 0.5), openMax, rounds.c_str(), openMax < 1000 ? "ok" : "MISSED");
  std::printf(
      "  control round trip (%d msgs): p50 %.3f ms, p99 %.3f ms, max %.3f ms  [target p99 < 5 ms: %s]\n",
      kPings, p50, p99, percentile(rtt, 1.0), p99 < 5 ? "ok" : "MISSED");
  std::printf("  baseline pipe round trip:     p50 %.3f ms, p99 %.3f ms  -> ratio p50 %.1fx, p99 %.1fx\n",
              pipeP50, pipeP99, p50 / pipeP50, p99 / pipeP99);
  std::printf(
      "  files throughput: %.1f MiB/s (%llu MiB in 64 KiB chunks, high water %llu KiB, peak buffered %llu "
      "KiB)\n",
      mibps, static_cast<unsigned long long>(kBulkBytes >> 20),
      static_cast<unsigned long long>(kHighWater >> 10), static_cast<unsigned long long>(peakBuffered >> 10));
  return openMax < 1000 && p99 < 5 ? 0 : 2;
}

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--remote") return velmor::bench::runRemoteSide();
  return velmor::bench::run();
}
