// One WebRTC data channel as the session sees it. Implementations live behind this interface so
// that no WebRTC stack header reaches the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::webrtc {

// Largest message either side sends or accepts on a channel.
inline constexpr size_t kMaxMessageSize = 65536;

// Pacing for bulk senders: wait for bufferedAmount() <= kBulkHighWater before each message. The
// "files" channel's low threshold is preset to kBulkLowThreshold. A smaller window starves the
// transport (about half the throughput at 1 MiB on loopback).
inline constexpr uint64_t kBulkHighWater = 4u << 20;
inline constexpr uint64_t kBulkLowThreshold = 1u << 20;

class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual const std::string& label() const = 0;
  // True while the channel is open; false before it opens, after either side closed it and after
  // its peer was closed.
  virtual bool isOpen() const = 0;

  // Sends one message; fails without sending when the channel is not open or the message is larger
  // than kMaxMessageSize. Nothing is queued for later.
  virtual Status sendText(std::string_view text) = 0;
  virtual Status sendBinary(std::span<const uint8_t> bytes) = 0;

  // Bytes accepted by sendText/sendBinary that the stack has not yet handed to the transport.
  // The stack applies no back-pressure of its own: a sender of bulk data keeps this bounded.
  virtual uint64_t bufferedAmount() const = 0;
  virtual void setBufferedAmountLowThreshold(uint64_t bytes) = 0;
  // Called (on a thread of the peer, not on the channel's message thread) each time the buffered
  // amount falls below the threshold. Replaces any earlier callback; an empty function clears it.
  virtual void onBufferedAmountLow(std::function<void()> callback) = 0;
  // Blocks until bufferedAmount() <= limit (true), or until the channel is no longer open or `stop`
  // is requested (false). Safe to call from a message callback of any channel.
  virtual bool waitForBufferedAmountAtMost(uint64_t limit, std::stop_token stop) = 0;
};

}  // namespace velmor::webrtc
