// Benchmark of the backend peer connection between two processes over loopback:
//   0. warm-up of the stack (GStreamer and the process's DTLS key), done once per process;
//   1. time from Peer::create to all four channels open on both sides (target: under 1 s);
//   2. round trip of small messages on "control" (target: p99 under 5 ms), with the same round
//      trip over the processes' pipe as the baseline measured in this run;
//   3. throughput on "files" in 64 KiB chunks paced by the buffered amount (MiB/s).
// Must run in a loopback-only network namespace (see CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/webrtc_peer/peer_pair.h"
#include "bench/webrtc_peer/remote_side.h"
#include "common/log.h"

namespace velmor::bench {
namespace {

using namespace std::chrono_literals;
using webrtc::Peer;

constexpr int kOpenRounds = 5;
constexpr int kPings = 2000;
constexpr int kWarmup = 100;
constexpr uint64_t kBulkBytes = 64ull << 20;
constexpr uint64_t kHighWater = webrtc::kBulkHighWater;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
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

  // 1. Set-up time.
  std::vector<double> openMs;
  std::unique_ptr<Peer> peer;
  for (int round = 0; round < kOpenRounds; ++round) {
    relay.setPeer(nullptr);
    peer.reset();
    Clock::time_point t0;
    auto connected = connectToRemote(remote, relay, inbox, &t0);
    if (!connected) {
      std::fprintf(stderr, "%s\n", connected.errorText().c_str());
      return 1;
    }
    openMs.push_back(ms(Clock::now() - t0));
    peer = std::move(connected.value());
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
  auto bulk = bulkThroughput(*peer, inbox, kBulkBytes, webrtc::kMaxMessageSize);
  if (!bulk) {
    std::fprintf(stderr, "bulk: %s\n", bulk.errorText().c_str());
    return 1;
  }
  const double mibps = bulk->mibPerSecond;
  const uint64_t peakBuffered = bulk->peakBuffered;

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
