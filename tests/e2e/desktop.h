// A real velmor-desktop in headless mode with its own data directory, driven over its bridge.
#pragma once

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/bridge_client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

class Desktop {
 public:
  // `serverUrl` is both the REST base URL and the one signalling server; `display` may be empty.
  // Without `connectionFile` the program gets SERVER_URL alone and finds its signalling itself.
  Desktop(const std::string& serverUrl, const std::string& display = "",
          std::map<std::string, std::string> extraEnv = {}, bool connectionFile = true)
      : serverUrl_(serverUrl),
        display_(display),
        extraEnv_(std::move(extraEnv)),
        connectionFile_(connectionFile) {
    start();
  }

  void start() {
    std::error_code ec;
    std::filesystem::remove(data_ / "bridge.json", ec);
    // Signalling uses the same server as REST.
    if (connectionFile_ && !std::filesystem::exists(data_ / "connection.json")) {
      std::filesystem::create_directories(data_);
      nlohmann::json c{{"mode", "direct"}, {"main_url", serverUrl_}, {"server_urls", {serverUrl_}}};
      std::ofstream(data_ / "connection.json") << c.dump(2);
    }

    std::map<std::string, std::string> env{{"VELMOR_HEADLESS", "1"},
                                           {"DATA_DIR", data_.string()},
                                           {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                           {"HOME", home_.path().string()},
                                           {"SERVER_URL", serverUrl_},
                                           {"VELMOR_STUN_URLS", ""},
                                           {"VELMOR_ICE_LOOPBACK", "1"},
                                           {"VELMOR_KEYRING", "file"},
                                           {"DISPLAY", display_}};
    for (const auto& [k, v] : extraEnv_) env[k] = v;
    process_ = std::make_unique<ChildProcess>(std::string(VELMOR_BIN_DIR) + "/velmor-desktop", env);
    bridge_ = BridgeClient::fromDataDir(data_);
  }

  void stop() {
    bridge_.reset();
    if (process_) process_->stop();
  }

  ChildProcess& process() { return *process_; }
  // The program's output so far, each line marked with `name`, for a failed test's log.
  void printOutput(const std::string& name) {
    for (const auto& line : process_->lines()) std::cerr << "[" << name << "] " << line << "\n";
  }
  BridgeClient& bridge() { return *bridge_; }
  const std::filesystem::path& dataDir() const { return data_; }
  const std::filesystem::path& home() const { return home_.path(); }

  std::string deviceId() { return bridge_->call("GetDeviceID").result.get<std::string>(); }

  // The "ws:status" event may fire before this client attached to the bridge, so the status the
  // page polls is asked for as well.
  bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto ev = bridge_->waitEvent("ws:status", std::chrono::milliseconds(200));
          ev && (*ev)["connected"] == true) {
        return true;
      }
      auto status = bridge_->call("GetCurrentServer");
      if (status.ok && status.result.is_object() && status.result.value("isConnected", false)) return true;
    }
    return false;
  }

 private:
  std::string serverUrl_;
  std::string display_;
  std::map<std::string, std::string> extraEnv_;
  bool connectionFile_ = true;
  TempDir home_;
  std::filesystem::path data_ = home_ / "data";
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<BridgeClient> bridge_;
};

}  // namespace velmor::test
