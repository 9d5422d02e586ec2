#include "bench/session_soak/programs.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velmor::soak {
namespace {

using namespace std::chrono_literals;

// The server's own settings in the caller's shell would make it another server than the one timed
// (PostgreSQL, TLS, another rate limit); the desktop programs read none of them.
void dropServerSettings() {
  for (const char* name : {"DATABASE_URL", "TURN_SECRET", "TURN_URLS", "VELMOR_TLS_CERT", "VELMOR_TLS_KEY",
                           "VELMOR_RELEASE_FILE", "VELMOR_RATE_LIMIT", "VELMOR_LISTEN", "VELMOR_DATA_DIR"}) {
    ::unsetenv(name);
  }
}

std::string listeningAddress(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || j.value("msg", "") != "server listening") return {};
  return j.value("addr", "");
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

ServerRun::ServerRun(const std::string& binary) {
  dropServerSettings();
  process_ = std::make_unique<test::ChildProcess>(
      binary, std::map<std::string, std::string>{{"VELMOR_LISTEN", "127.0.0.1:0"},
                                                 {"VELMOR_DATA_DIR", (data_ / "server").string()}});
  const std::string line = process_->waitForLine("server listening", 15s);
  const std::string addr = listeningAddress(line);
  if (addr.empty()) throw std::runtime_error("velmor-server did not start:\n" + joined(process_->lines()));
  url_ = "http://" + addr;
}

DesktopRun::DesktopRun(const std::string& binary, const std::string& serverUrl, const std::string& display) {
  const auto data = home_ / "data";
  std::filesystem::create_directories(data);
  // Signalling goes to the same server as REST, never to the built-in default.
  nlohmann::json c{{"mode", "direct"}, {"main_url", serverUrl}, {"server_urls", {serverUrl}}};
  std::ofstream(data / "connection.json") << c.dump(2);

  const std::map<std::string, std::string> env{{"VELMOR_HEADLESS", "1"},
                                               {"DATA_DIR", data.string()},
                                               {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                               {"HOME", home_.path().string()},
                                               {"SERVER_URL", serverUrl},
                                               {"VELMOR_STUN_URLS", ""},
                                               {"VELMOR_ICE_LOOPBACK", "1"},
                                               {"VELMOR_KEYRING", "file"},
                                               {"DISPLAY", display}};
  process_ = std::make_unique<test::ChildProcess>(binary, env);
  try {
    bridge_ = test::BridgeClient::fromDataDir(data, 20s);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "; its output:\n" + joined(process_->lines()));
  }
}

DesktopRun::~DesktopRun() {
  // The bridge goes first so the program's shutdown does not race a client still reading.
  bridge_.reset();
  if (process_) process_->stop();
}

// The "ws:status" event may have fired before this client attached, so the status the page polls is
// asked for as well.
bool DesktopRun::waitConnected(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto ev = bridge_->waitEvent("ws:status", 200ms); ev && (*ev)["connected"] == true) return true;
    auto status = bridge_->call("GetCurrentServer", nlohmann::json::array(), 5s);
    if (status.ok && status.result.is_object() && status.result.value("isConnected", false)) return true;
  }
  return false;
}

std::string DesktopRun::deviceId() {
  auto answer = bridge_->call("GetDeviceID");
  if (!answer.ok || !answer.result.is_string()) throw std::runtime_error("GetDeviceID: " + answer.error);
  return answer.result.get<std::string>();
}

std::vector<std::string> linesSince(test::ChildProcess& process, size_t from) {
  auto all = process.lines();
  if (from >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

}  // namespace velmor::soak
