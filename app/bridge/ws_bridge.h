// The loopback bridge: a WebSocket on 127.0.0.1 carrying bridge messages, so tests, scripts and a
// browser can drive the program, plus the built UI over plain HTTP on the same port.
//
// Who gets in: every request must name this bridge as its Host ("127.0.0.1:PORT" or
// "localhost:PORT"), or it is refused with 403. The UI's files need the random token in the query
// (`?token=`) or the cookie set when a page was loaded with it; the WebSocket at /bridge needs the
// token in its query, whatever the cookie, and an Origin that is absent (no browser), the window's
// page or a page this bridge served. Messages larger than kMaxMessageBytes (protocol.h) get an error
// answer; past twice that size the connection is closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "common/result.h"

namespace velmor::bridge {

struct Asset {
  std::string contentType;
  std::string_view bytes;
};
using AssetProvider = std::function<std::optional<Asset>(std::string_view path)>;

class WsBridge {
 public:
  struct Options {
    uint16_t port = 0;              // 0 picks a free port
    std::filesystem::path dataDir;  // where "bridge.json" is written; empty writes nothing
    AssetProvider assets;           // serves the UI when set
  };

  // Listens, writes {"port", "token"} to bridge.json (mode 0600) and serves on a thread of its own;
  // calls run on the bridge's own pool of workers.
  static Result<std::unique_ptr<WsBridge>> start(const Catalogue& catalogue, EventBus& events,
                                                 Options options);
  // Waits for the calls still running. Must not run inside a call.
  ~WsBridge();
  WsBridge(const WsBridge&) = delete;
  WsBridge& operator=(const WsBridge&) = delete;

  uint16_t port() const;
  const std::string& token() const;

  struct Impl;

 private:
  explicit WsBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::bridge
