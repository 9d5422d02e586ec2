// A WebSocket client for the server tests: connects to 127.0.0.1, reads in the background of each call
// so that a quiet connection can be checked without cancelling reads, and reports the close code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmor::testsupport {

class WsClient {
 public:
  // Opens ws://127.0.0.1:port`path` (wss:// when caFile names the certificate to trust), from
  // `sourceAddress` when given (any 127.x.y.z). Throws on failure.
  static std::unique_ptr<WsClient> connect(uint16_t port, const std::string& path = "/ws/signaling",
                                           const std::string& caFile = "",
                                           const std::string& sourceAddress = "");
  virtual ~WsClient() = default;

  // Sends one text message; false when the connection is gone.
  virtual bool send(const std::string& text) = 0;
  // The next text message; the error is "timeout" or "closed".
  virtual Result<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // The close code the server sent, once the connection has ended.
  virtual std::optional<int> closeCode() const = 0;
  // Waits up to `timeout` for the connection to end, dropping messages; true when it ended.
  virtual bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

  // Sends "register" and returns the server's answer.
  Result<std::string> registerAs(const std::string& deviceId, const std::string& token);
};

}  // namespace velmor::testsupport
