// Two-process WebRTC harness: a Peer in this process and one in a webrtc_peer_probe process, with
// the signals relayed between them over the probe's pipes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/webrtc/peer.h"
#include "tests/support/line_process.h"

namespace velmor::webrtc::testing {

using namespace std::chrono_literals;

// Polls `pred` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// The probe process as seen from the test.
class RemotePeer {
 public:
  RemotePeer(const std::string& role, const std::vector<std::string>& extraArgs = {});
  ~RemotePeer();

  void send(const nlohmann::json& cmd);
  // Signals the probe emits are applied to `peer` (null: held back until a peer is set).
  void routeTo(Peer* peer);
  // A sender for the local Peer that delivers its signals to the probe.
  MessageSender sender();

  // Waits for an event named `ev` (and matching `pred`) that no earlier wait took, and takes it.
  std::optional<nlohmann::json> waitFor(const std::string& ev, std::chrono::milliseconds timeout,
                                        const std::function<bool(const nlohmann::json&)>& pred = {});
  size_t count(const std::string& ev) const;
  // Sends {"cmd":"status"} and waits for the answer.
  nlohmann::json status();
  std::vector<std::string> routingErrors() const;
  std::string stderrText() const;
  test::LineProcess& process() { return *process_; }

 private:
  void readLoop();

  std::string stderrPath_;
  std::unique_ptr<test::LineProcess> process_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  std::vector<bool> taken_;
  std::vector<std::pair<std::string, std::string>> heldSignals_;
  std::vector<std::string> routingErrors_;
  Peer* route_ = nullptr;
  std::mutex routeMu_;  // held while a signal is applied, so routeTo(nullptr) waits for it
};

// What the local Peer's callbacks received.
struct LocalEvents {
  mutable std::mutex mu;
  std::vector<std::string> chat, control, fileControl, input;
  std::vector<std::vector<uint8_t>> fileChunks;
  int controlOpen = 0;
  int disconnects = 0;

  void attach(Peer& peer);
  template <class F>
  auto read(F f) const {
    std::lock_guard lock(mu);
    return f(*this);
  }
};

// Local peer in `localRole` plus a probe in the other role, connected until every channel is open.
struct PeerPair {
  explicit PeerPair(const std::string& localRole, PeerOptions options = loopbackOptions(),
                    std::vector<std::string> probeArgs = {"--loopback"});
  ~PeerPair();

  static PeerOptions loopbackOptions();
  // Runs the offer/answer; true once all four channels are open on both sides.
  bool connect(std::chrono::milliseconds timeout = 10s);
  bool allOpenLocally() const;

  std::string localRole;
  std::unique_ptr<RemotePeer> remote;
  std::unique_ptr<Peer> peer;
  std::shared_ptr<DataChannel> input;  // operator only
  LocalEvents events;
};

}  // namespace velmor::webrtc::testing
