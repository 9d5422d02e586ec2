// One WebSocket client connection behind a Beast-free interface. Every call blocks its caller and
// ends early when its scope is cancelled; cancelling any call's scope tears the whole connection
// down, since a half-cancelled WebSocket is of no further use. One read, one write and one ping may
// be in progress at the same time from different threads.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::signaling {

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Writes one text message.
  virtual Status write(std::string_view text, std::stop_token st) = 0;
  // Reads one whole message. A message over the read limit fails the read and makes the
  // connection send the close status for a message that is too big.
  virtual Result<std::string> read(std::stop_token st) = 0;
  // Sends a ping and waits, without a limit of its own, for a pong to arrive. Pongs are only seen
  // while a read is in progress.
  virtual Status ping(std::stop_token st) = 0;
  // Closes the socket at once, without a closing handshake; pending calls fail.
  virtual void closeNow() = 0;
};

// Opens a WebSocket to a "ws://" or "wss://" URL: no extra headers, no subprotocol, no time limit
// but the scope. TLS verifies the peer against the system trust store and the URL's host.
Result<std::unique_ptr<WsConnection>> dialWebSocket(std::string_view url, std::size_t readLimit,
                                                    std::stop_token st);

}  // namespace velmor::signaling
