// Two ends of an in-memory "files" channel, for Managers talking back to back in one process (the
// peer connection itself is out of reach here). Each end delivers what the other sent on a thread
// of its own, one message at a time and in order, like the real channel. Bytes sent count as
// buffered until the receiving end takes them, and the low-threshold callback fires when that
// amount falls to the threshold or below, so a sender that paces itself is actually paced.
// Delivery can be held, to keep a transfer in flight at a chosen point.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/internal/webrtc/data_channel.h"

namespace velmor::filetransfer::testing {

class MemoryChannel final : public webrtc::DataChannel {
 public:
  using Receiver = std::function<void(std::span<const uint8_t> bytes, bool isText)>;

  // Both ends of one channel.
  static std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> pair() {
    auto a = std::shared_ptr<MemoryChannel>(new MemoryChannel());
    auto b = std::shared_ptr<MemoryChannel>(new MemoryChannel());
    a->peer_ = b;
    b->peer_ = a;
    a->start();
    b->start();
    return {a, b};
  }
  ~MemoryChannel() override { stopDelivery(); }

  // What this end receives. Set before anything is sent to it.
  void setReceiver(Receiver r) {
    std::lock_guard lock(mu_);
    receiver_ = std::move(r);
  }
  // Holds or resumes delivery of what arrives at this end.
  void hold(bool on) {
    std::lock_guard lock(mu_);
    held_ = on;
    cv_.notify_all();
  }
  // Closes the channel at both ends, as when the peer connection goes away.
  void closeBoth() {
    setClosed();
    if (auto p = peer_.lock()) p->setClosed();
  }
  // Stops this end's delivery thread (before the things its receiver calls go away).
  void stopDelivery() {
    delivery_.request_stop();
    if (delivery_.joinable() && delivery_.get_id() != std::this_thread::get_id()) delivery_.join();
  }

  uint64_t peakBuffered() const {
    std::lock_guard lock(mu_);
    return peak_;
  }
  uint64_t lowSignals() const {
    std::lock_guard lock(mu_);
    return lowSignals_;
  }

  const std::string& label() const override { return label_; }
  bool isOpen() const override {
    std::lock_guard lock(mu_);
    return !closed_;
  }
  Status sendText(std::string_view text) override {
    return send(std::vector<uint8_t>(text.begin(), text.end()), true);
  }
  Status sendBinary(std::span<const uint8_t> bytes) override {
    return send(std::vector<uint8_t>(bytes.begin(), bytes.end()), false);
  }
  uint64_t bufferedAmount() const override {
    std::lock_guard lock(mu_);
    return buffered_;
  }
  void setBufferedAmountLowThreshold(uint64_t bytes) override {
    std::lock_guard lock(mu_);
    threshold_ = bytes;
  }
  void onBufferedAmountLow(std::function<void()> callback) override {
    std::lock_guard lock(mu_);
    lowCallback_ = std::move(callback);
  }
  // Wakes only on the low-threshold signal (or close), as the real channel does between polls.
  bool waitForBufferedAmountAtMost(uint64_t limit, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [&] { return closed_ || buffered_ <= limit; }) && !closed_;
  }

 private:
  struct Message {
    std::vector<uint8_t> bytes;
    bool text;
  };

  MemoryChannel() = default;

  void start() {
    delivery_ = std::jthread([this](std::stop_token st) { deliver(st); });
  }

  void setClosed() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  Status send(std::vector<uint8_t> bytes, bool text) {
    if (bytes.size() > webrtc::kMaxMessageSize) return Error{"message too large"};
    auto p = peer_.lock();
    if (!isOpen() || !p) return Error{"data channel \"files\" is not open"};
    {
      std::lock_guard lock(mu_);
      buffered_ += bytes.size();
      peak_ = std::max(peak_, buffered_);
    }
    p->arrive(Message{std::move(bytes), text});
    return Status::success();
  }

  void arrive(Message m) {
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(m));
    cv_.notify_all();
  }

  // The sending end learns that `n` of its bytes left the buffer.
  void drained(size_t n) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mu_);
      const bool wasAbove = buffered_ > threshold_;
      buffered_ -= n;
      if (wasAbove && buffered_ <= threshold_) {
        ++lowSignals_;
        callback = lowCallback_;
        cv_.notify_all();
      }
    }
    if (callback) callback();
  }

  void deliver(std::stop_token st) {
    for (;;) {
      Message m;
      Receiver receiver;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait(lock, st, [&] { return !held_ && !inbox_.empty(); })) return;
        m = std::move(inbox_.front());
        inbox_.pop_front();
        receiver = receiver_;
      }
      if (auto p = peer_.lock()) p->drained(m.bytes.size());
      if (receiver) receiver(m.bytes, m.text);
    }
  }

  const std::string label_ = "files";
  std::weak_ptr<MemoryChannel> peer_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  Receiver receiver_;
  std::deque<Message> inbox_;
  bool held_ = false;
  bool closed_ = false;
  uint64_t buffered_ = 0;  // sent from this end, not yet taken by the other
  uint64_t peak_ = 0;
  uint64_t threshold_ = 0;
  uint64_t lowSignals_ = 0;
  std::function<void()> lowCallback_;
  std::jthread delivery_;
};

}  // namespace velmor::filetransfer::testing
