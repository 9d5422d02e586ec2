/*
 * connectToRemote asks the remote side for a new peer, then creates a local peer whose signals go
 * down the pipe. The Relay hands the remote's answer and ICE candidates back to that peer.
 * bulkThroughput announces a byte count and streams chunks paced by the channel's buffered amount.
 * It then waits in the inbox for the remote's confirmation.
 */
#include "bench/webrtc_peer/peer_pair.h"

#include <algorithm>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;

Result<std::unique_ptr<webrtc::Peer>> connectToRemote(RemoteProcess& remote, Relay& relay, Inbox& inbox,
                                                      Clock::time_point* createdAt) {
  // Detaching first sends signals still arriving from a previous round nowhere.
  relay.setPeer(nullptr);
  remote.pipe().write({{"cmd", "new"}});
  if (!relay.waitEvent("ready", 10s)) return Error{"remote side did not start"};
  // Set-up time counts from here, after "ready", so the remote side's own start is excluded.
  const auto t0 = Clock::now();
  if (createdAt) *createdAt = t0;
  webrtc::PeerOptions options;
  options.addLoopbackCandidates = true;
  auto created = webrtc::Peer::create(
      "bench-operator",
      [&remote](std::string_view kind, const std::string&, const std::string& data) {
        remote.pipe().write({{"cmd", "signal"}, {"kind", kind}, {"data", data}});
        return Status::success();
      },
      {}, options);
  if (!created) return Error{"create: " + created.errorText()};
  auto peer = std::move(created.value());
  peer->handlers().onControlMessage = [&inbox](std::string m) { inbox.push(std::move(m)); };
  if (auto setup = peer->agentSetup(); !setup) return Error{"set up: " + setup.errorText()};
  // The peer is attached before the offer, so the answer and candidates reach it.
  relay.setPeer(peer.get());
  if (Status st = peer->agentCreateOffer(); !st) return Error{"offer: " + st.errorText()};
  const bool remoteOpen = relay.waitEvent("open", 10s);
  while (!allOpen(*peer) && Clock::now() - t0 < 10s) std::this_thread::sleep_for(100us);
  if (!remoteOpen || !allOpen(*peer)) return Error{"channels did not open"};
  return peer;
}

Result<BulkResult> bulkThroughput(webrtc::Peer& peer, Inbox& inbox, uint64_t bytes, size_t chunk) {
  auto files = peer.filesChannel();
  files->setBufferedAmountLowThreshold(webrtc::kBulkLowThreshold);
  const std::vector<uint8_t> data(chunk, 0x5a);
  // The byte count goes first. The remote replies "got <bytes>", which arrives through the control
  // handler into `inbox`.
  if (Status st = peer.sendFileControl(std::to_string(bytes)); !st) return st.error();
  BulkResult r;
  const auto start = Clock::now();
  // Sends whole chunks only; when bytes is a multiple of chunk, that is bytes/chunk messages.
  for (uint64_t sent = 0; sent < bytes; sent += chunk) {
    // Blocks until the buffered amount is at most the high-water mark; false means the channel
    // closed.
    if (!files->waitForBufferedAmountAtMost(webrtc::kBulkHighWater, {})) return Error{"channel closed"};
    r.peakBuffered = std::max(r.peakBuffered, files->bufferedAmount());
    if (Status st = peer.sendFileChunk(data); !st) return Error{"chunk: " + st.errorText()};
  }
  auto done = inbox.pop(120s);
  if (!done || *done != "got " + std::to_string(bytes)) return Error{"bulk transfer not confirmed"};
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // For example, 64 MiB in 0.5 s gives 128 MiB/s.
  r.mibPerSecond = static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
  return r;
}

}  // namespace velmor::bench
