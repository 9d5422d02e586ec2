// The real programs of a soak: one velmor-server and headless velmor-desktop programs, each with its
// own folders under /tmp, started from whichever binaries the run names.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bridge_client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::soak {

class ServerRun {
 public:
  // Listens on a free loopback port; throws, with the server's output, unless it does within 15 s.
  explicit ServerRun(const std::string& binary);
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  const std::string& url() const { return url_; }
  test::ChildProcess& process() { return *process_; }

 private:
  test::TempDir data_;
  std::unique_ptr<test::ChildProcess> process_;
  std::string url_;
};

class DesktopRun {
 public:
  // `display` may be empty for a side that never captures. Throws when no bridge comes up.
  DesktopRun(const std::string& binary, const std::string& serverUrl, const std::string& display);
  ~DesktopRun();
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;

  test::BridgeClient& bridge() { return *bridge_; }
  test::ChildProcess& process() { return *process_; }
  // Registered and signed in to the server's signalling.
  bool waitConnected(std::chrono::milliseconds timeout);
  std::string deviceId();
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  test::TempDir home_;
  std::unique_ptr<test::ChildProcess> process_;
  std::unique_ptr<test::BridgeClient> bridge_;
};

// Output lines of a program, from `from` on.
std::vector<std::string> linesSince(test::ChildProcess& process, size_t from);

}  // namespace velmor::soak
