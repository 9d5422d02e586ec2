// Bounded queue of encoded envelopes between any number of senders and the one writer task. It
// belongs to the signalling client, not to a connection, so what is left when a connection ends is
// written on the next one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace velmor::signaling {

class SendQueue {
 public:
  explicit SendQueue(std::size_t capacity) : capacity_(capacity) {}

  // Never waits: false when the queue already holds `capacity` messages.
  bool tryPush(std::string msg);
  // Waits for the next message; nullopt once `st` is cancelled.
  std::optional<std::string> pop(std::stop_token st);
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> items_;
};

}  // namespace velmor::signaling
