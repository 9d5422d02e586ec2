// One live signalling connection as the rest of the server sees it.
#pragma once

#include <memory>
#include <string>

namespace velmor::server {

enum class CloseReason { kReplaced, kShutdown };

class Connection {
 public:
  virtual ~Connection() = default;
  // Queues one text message behind those already queued. Safe from any thread; never blocks.
  virtual void send(std::shared_ptr<const std::string> text) = 0;
  // Sends a close frame after the queued messages and ends the connection. Safe from any thread.
  virtual void close(CloseReason reason) = 0;
};

}  // namespace velmor::server
