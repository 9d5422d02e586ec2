// Test support: runs the real velmor-server binary in a child process with a fresh data directory,
// and talks to its REST endpoints. Free of Beast so any test can link it (target velmor_test_server).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testsupport {

struct ServerOptions {
  // Extra environment for the server (TURN_SECRET, VELMOR_RATE_LIMIT, DATABASE_URL, ...).
  std::vector<std::pair<std::string, std::string>> env;
  // 0 lets the server pick a free port.
  uint16_t port = 0;
};

class ServerProcess {
 public:
  using Options = ServerOptions;

  // Starts `binDir`/velmor-server (pass VELMOR_BIN_DIR) and waits until it logs "server listening".
  // Throws std::runtime_error, with the server's output, when it does not come up within 15 s.
  explicit ServerProcess(const std::string& binDir, Options options = {});
  ~ServerProcess();  // kills the server if it still runs and removes the data directory
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:N" ("https://..." when VELMOR_TLS_CERT is among the options).
  std::string url() const;
  const std::filesystem::path& dataDir() const;

  // SIGTERM, then waits up to 10 s (SIGKILL after that). Returns the exit status, or -1 after a signal.
  int stop();
  // SIGKILL and wait.
  void kill();
  // Stops the server if it runs and starts it again with the same port and data directory.
  void restart();
  bool running() const;
  // Process ID of the running server, or -1.
  int pid() const;

  // Everything the server wrote to stdout so far, one log line each.
  std::vector<std::string> logLines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HttpReply {
  long status = 0;  // 0 when the request failed; see error
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;
};

// One HTTP request with a 30-second limit. `headers` holds "Name: value" lines. For https, `caFile`
// names the certificate to trust. `sourceAddress` binds the client's end (any 127.x.y.z reaches a
// server on 127.0.0.1), so tests can be several clients.
HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                      const std::vector<std::string>& headers = {}, const std::string& caFile = "",
                      const std::string& sourceAddress = "");

struct TestDevice {
  std::string deviceId;
  std::string deviceToken;
};

// Registers a device as the program does (POST /api/device/register). Throws std::runtime_error unless
// the server answers 201 with both fields.
TestDevice registerTestDevice(const std::string& baseUrl, const std::string& caFile = "",
                              const std::string& sourceAddress = "");

}  // namespace velmor::testsupport
