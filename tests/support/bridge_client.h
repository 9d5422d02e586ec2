// Drives a running program through its loopback bridge, as the UI does.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::test {

struct CallAnswer {
  bool ok = false;
  nlohmann::json result;
  std::string error;
};

class BridgeClient {
 public:
  // Waits for bridge.json in `dataDir`, then connects with its port and token.
  static std::unique_ptr<BridgeClient> fromDataDir(
      const std::filesystem::path& dataDir, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Connects as a client that is no browser (Host 127.0.0.1:PORT, no Origin); an empty token
  // connects without one (for refusal tests). Throws on failure.
  BridgeClient(int port, const std::string& token);
  ~BridgeClient();

  CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::array(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next event of that name received since connecting (events are kept in arrival order).
  std::optional<nlohmann::json> waitEvent(const std::string& name,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // True if such an event has been received (and not yet taken by waitEvent).
  bool sawEvent(const std::string& name);

  // Sends `text` as it is, for messages no page would send; false when the write fails.
  bool sendText(const std::string& text);
  // The answer carrying that id (null for messages whose id could not be read), once it arrives.
  CallAnswer waitAnswer(const nlohmann::json& id,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True when a WebSocket upgrade with that token is refused.
bool bridgeRefuses(int port, const std::string& token);

}  // namespace velmor::test
