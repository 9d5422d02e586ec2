// File-transfer benchmark: one 256 MiB upload between two real programs through a real server on
// loopback, beside the bare "files" channel of the same WebRTC stack between two processes in the
// same run (same 16 KiB messages, same pacing), and the sender's and receiver's peak memory after a
// 16 MiB and after the 256 MiB transfer (flat memory: no growth with file size).
//   targets: at least 90 % of the bare channel, at least 25 MiB/s.
// Must run in a loopback-only network namespace, with Xvfb on PATH:
//   unshare --net bash -c 'ip link set lo up && build/bin/bench_file_transfer [bin-dir]'
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/session_soak/loopback_only.h"
#include "bench/session_soak/programs.h"
#include "bench/webrtc_peer/peer_pair.h"
#include "bench/webrtc_peer/remote_side.h"
#include "common/log.h"
#include "tests/capture/support/xvfb.h"

namespace velmor::bench {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr uint64_t kSmall = 16ull << 20;
constexpr uint64_t kLarge = 256ull << 20;
constexpr size_t kChunk = 16384;  // what a file transfer puts in one message

void writeRandom(const fs::path& p, uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(size);
  std::vector<uint64_t> block(1 << 14);
  for (uint64_t left = size; left > 0;) {
    for (auto& w : block) w = rng();
    const auto n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The process's peak resident memory so far (VmHWM), in MiB.
double peakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

struct Upload {
  double hashSeconds = 0;  // SendFile hashes the whole file before it offers it
  double sendSeconds = 0;  // from the offer to the sender's "done"
};

Result<Upload> upload(soak::DesktopRun& op, const fs::path& file) {
  const auto t0 = Clock::now();
  auto id = op.bridge().call("SendFile", {file.string()}, 300s);
  if (!id.ok) return Error{"SendFile: " + id.error};
  const auto t1 = Clock::now();
  while (auto ev = op.bridge().waitEvent("file:event", 300s)) {
    if ((*ev)["transferID"] != id.result) continue;
    const std::string kind = (*ev)["kind"];
    if (kind == "done") {
      return Upload{.hashSeconds = std::chrono::duration<double>(t1 - t0).count(),
                    .sendSeconds = std::chrono::duration<double>(Clock::now() - t1).count()};
    }
    if (kind == "error" || kind == "canceled") return Error{"transfer ended " + ev->dump()};
  }
  return Error{"no end of the transfer"};
}

double mibps(uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

int run(const std::string& binDir) {
  log::setMinLevel(log::Level::kWarn);
  if (auto problem = soak::loopbackOnlyProblem(); !problem.empty()) {
    std::fprintf(stderr, "refusing to run: %s\n", problem.c_str());
    return 1;
  }
  test::TempDir scratch;
  const auto small = scratch.path() / "small.bin";
  const auto large = scratch.path() / "large.bin";
  writeRandom(small, kSmall);
  writeRandom(large, kLarge);

  // 1. Two programs, an unattended session, the same file manager the UI drives.
  Upload big;
  double smallSenderPeak = 0, smallReceiverPeak = 0, largeSenderPeak = 0, largeReceiverPeak = 0;
  {
    auto x = testing::Xvfb::start({.width = 1280, .height = 720});
    if (!x) {
      std::fprintf(stderr, "Xvfb: %s\n", x.errorText().c_str());
      return 1;
    }
    soak::ServerRun server(binDir + "/velmor-server");
    soak::DesktopRun agent(binDir + "/velmor-desktop", server.url(), (*x)->displayName());
    soak::DesktopRun op(binDir + "/velmor-desktop", server.url(), "");
    if (!agent.waitConnected(20s) || !op.waitConnected(20s)) {
      std::fprintf(stderr, "programs did not come online\n");
      return 1;
    }
    const std::string agentId = agent.deviceId();
    if (!agent.bridge().call("SetUnattendedPassword", {"bench password"}).ok ||
        !op.bridge().call("Connect", {agentId, "password", "bench password"}).ok ||
        !op.bridge().waitEvent("connect:response", 30s) ||
        !op.bridge().call("StartOperatorSession", {agentId}).ok ||
        !op.bridge().waitEvent("monitors:update", 30s)) {
      std::fprintf(stderr, "no session\n");
      return 1;
    }
    auto first = upload(op, small);
    if (!first) {
      std::fprintf(stderr, "16 MiB upload: %s\n", first.errorText().c_str());
      return 1;
    }
    smallSenderPeak = peakMiB(op.process().pid());
    smallReceiverPeak = peakMiB(agent.process().pid());
    auto second = upload(op, large);
    if (!second) {
      std::fprintf(stderr, "256 MiB upload: %s\n", second.errorText().c_str());
      return 1;
    }
    big = *second;
    largeSenderPeak = peakMiB(op.process().pid());
    largeReceiverPeak = peakMiB(agent.process().pid());
    op.bridge().call("EndSession");
  }

  // 2. The bare channel of the same stack, with the programs gone.
  if (Status st = webrtc::warmUp(); !st) {
    std::fprintf(stderr, "warm-up: %s\n", st.errorText().c_str());
    return 1;
  }
  RemoteProcess remote("/proc/self/exe");
  Relay relay(remote.pipe());
  Inbox inbox;
  auto peer = connectToRemote(remote, relay, inbox);
  if (!peer) {
    std::fprintf(stderr, "bare channel: %s\n", peer.errorText().c_str());
    return 1;
  }
  auto bare = bulkThroughput(**peer, inbox, kLarge, kChunk);
  relay.setPeer(nullptr);
  peer->reset();
  if (!bare) {
    std::fprintf(stderr, "bare channel: %s\n", bare.errorText().c_str());
    return 1;
  }

  const double fileRate = mibps(kLarge, big.sendSeconds);
  const double ratio = fileRate / bare->mibPerSecond;
  const double senderGrowth = largeSenderPeak - smallSenderPeak;
  const double receiverGrowth = largeReceiverPeak - smallReceiverPeak;
  const bool fast = ratio >= 0.9 && fileRate >= 25;
  const bool flat = senderGrowth < 16 && receiverGrowth < 16;
  std::printf("file_transfer benchmark (loopback, two programs through a server)\n");
  std::printf(
      "  256 MiB upload: %.1f MiB/s on the wire (%.2f s), hashing before the offer %.2f s (%.1f MiB/s "
      "overall)\n",
      fileRate, big.sendSeconds, big.hashSeconds, mibps(kLarge, big.hashSeconds + big.sendSeconds));
  std::printf("  bare \"files\" channel, same stack, 16 KiB messages: %.1f MiB/s\n", bare->mibPerSecond);
  std::printf("  ratio: %.0f %% of the bare channel  [targets >= 90 %% and >= 25 MiB/s: %s]\n", ratio * 100,
              fast ? "ok" : "MISSED");
  std::printf(
      "  peak memory after 16 MiB / after 256 MiB: sender %.1f / %.1f MiB (+%.1f), receiver %.1f / %.1f MiB "
      "(+%.1f)"
      "  [flat, growth < 16 MiB: %s]\n",
      smallSenderPeak, largeSenderPeak, senderGrowth, smallReceiverPeak, largeReceiverPeak, receiverGrowth,
      flat ? "ok" : "MISSED");
  return fast && flat ? 0 : 2;
}

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--remote") return velmor::bench::runRemoteSide();
  return velmor::bench::run(argc > 1 ? argv[1] : VELMOR_BIN_DIR);
}
