// A peer connection that records what the session asked of it and lets a test play the other
// side's channel messages, for session and controller tests without a WebRTC stack.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/internal/webrtc/peer_connection.h"

namespace velmor::test {

class FakeDataChannel final : public webrtc::DataChannel {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool isOpen() const override { return true; }
  Status sendText(std::string_view) override { return {}; }
  Status sendBinary(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mu_);
    sent_.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  uint64_t bufferedAmount() const override { return 0; }
  void setBufferedAmountLowThreshold(uint64_t) override {}
  void onBufferedAmountLow(std::function<void()>) override {}
  bool waitForBufferedAmountAtMost(uint64_t, std::stop_token) override { return true; }
  size_t sentCount() {
    std::lock_guard lock(mu_);
    return sent_.size();
  }

 private:
  std::string label_;
  std::mutex mu_;
  std::vector<std::string> sent_;
};

class FakePeer final : public webrtc::PeerConnection {
 public:
  explicit FakePeer(std::string target) : target(std::move(target)) {}

  void setHandlers(webrtc::PeerHandlers h) override {
    std::lock_guard lock(mu);
    handlers = std::move(h);
  }
  Status agentSetup() override { return {}; }
  Result<std::shared_ptr<webrtc::DataChannel>> operatorSetup() override {
    return std::shared_ptr<webrtc::DataChannel>(input);
  }
  Status agentCreateOffer() override { return record("create-offer"); }
  Status operatorCreateAnswer() override { return record("create-answer"); }
  Status setRemoteDescription(const std::string& json) override { return record("remote:" + json); }
  Status addICECandidate(const std::string& json) override { return record("ice:" + json); }
  Status sendChat(std::string_view text) override { return record("chat:" + std::string(text)); }
  Status sendControl(std::string_view text) override { return record("control:" + std::string(text)); }
  std::shared_ptr<webrtc::DataChannel> channel(std::string_view) const override { return nullptr; }
  Status close() override {
    closes.fetch_add(1);
    return {};
  }

  // The other side sends `text` on "control".
  void playControl(const std::string& text) {
    std::function<void(std::string)> cb;
    {
      std::lock_guard lock(mu);
      cb = handlers.onControlMessage;
    }
    if (cb) cb(text);
  }
  // The control channel opens.
  void playControlOpen() {
    std::function<void()> cb;
    {
      std::lock_guard lock(mu);
      cb = handlers.onControlOpen;
    }
    if (cb) cb();
  }
  // The other side sends `text` on "chat".
  void playChat(const std::string& text) {
    std::function<void(std::string)> cb;
    {
      std::lock_guard lock(mu);
      cb = handlers.onChatMessage;
    }
    if (cb) cb(text);
  }
  // The connection to the other side fails.
  void playLoss() {
    std::function<void()> cb;
    {
      std::lock_guard lock(mu);
      cb = handlers.onDisconnect;
    }
    if (cb) cb();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return log;
  }

  const std::string target;
  std::atomic<int> closes{0};
  // Played on "control" while the session closes this peer, as a peer's message that crossed the
  // local close would be.
  std::string sayOnClose;
  std::shared_ptr<FakeDataChannel> input = std::make_shared<FakeDataChannel>("input");

 private:
  Status record(std::string call) {
    std::lock_guard lock(mu);
    log.push_back(std::move(call));
    return {};
  }
  std::mutex mu;
  webrtc::PeerHandlers handlers;
  std::vector<std::string> log;
};

// Hands out FakePeers and keeps them for the test to inspect.
struct FakePeerFactory {
  std::mutex mu;
  std::vector<std::shared_ptr<FakePeer>> peers;

  webrtc::PeerConnectionFactory factory() {
    return [this](std::string target, webrtc::MessageSender, const std::vector<ICEServerConfig>&,
                  const webrtc::PeerOptions&) -> Result<std::unique_ptr<webrtc::PeerConnection>> {
      auto peer = std::make_shared<FakePeer>(std::move(target));
      {
        std::lock_guard lock(mu);
        peers.push_back(peer);
      }
      // The session owns a forwarding peer; the test keeps the recording one.
      return std::unique_ptr<webrtc::PeerConnection>(new Forwarding(peer));
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return peers.size();
  }
  std::shared_ptr<FakePeer> at(size_t i) {
    std::lock_guard lock(mu);
    return peers.at(i);
  }

 private:
  class Forwarding final : public webrtc::PeerConnection {
   public:
    explicit Forwarding(std::shared_ptr<FakePeer> p) : p_(std::move(p)) {}
    void setHandlers(webrtc::PeerHandlers h) override { p_->setHandlers(std::move(h)); }
    Status agentSetup() override { return p_->agentSetup(); }
    Result<std::shared_ptr<webrtc::DataChannel>> operatorSetup() override { return p_->operatorSetup(); }
    Status agentCreateOffer() override { return p_->agentCreateOffer(); }
    Status operatorCreateAnswer() override { return p_->operatorCreateAnswer(); }
    Status setRemoteDescription(const std::string& j) override { return p_->setRemoteDescription(j); }
    Status addICECandidate(const std::string& j) override { return p_->addICECandidate(j); }
    Status sendChat(std::string_view t) override { return p_->sendChat(t); }
    Status sendControl(std::string_view t) override { return p_->sendControl(t); }
    std::shared_ptr<webrtc::DataChannel> channel(std::string_view l) const override { return p_->channel(l); }
    Status close() override {
      if (!p_->sayOnClose.empty()) p_->playControl(p_->sayOnClose);
      // Once closed, the other side's messages no longer reach the session.
      p_->setHandlers({});
      return p_->close();
    }

   private:
    std::shared_ptr<FakePeer> p_;
  };
};

}  // namespace velmor::test
