// Everything a session takes from outside itself: its peer connection and, on the agent, this
// machine's screen, input, commands and report. Built once per session by the platform factory;
// tests hand in fakes.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/internal/webrtc/peer_connection.h"
#include "app/platform/capturer.h"
#include "app/platform/command_runner.h"
#include "app/platform/injector.h"
#include "app/platform/system_report.h"
#include "common/result.h"

namespace velmor::session {

struct Services {
  webrtc::PeerConnectionFactory openPeer;
  // Agent only; a session whose capturer does not open does not start.
  platform::CapturerFactory openCapturer;
  // Agent only; without an injector the session runs view-only.
  platform::InjectorFactory openInjector;
  // Remote commands; each runs until it ends or the session does.
  std::shared_ptr<platform::CommandRunner> commands;
  // The agent's system report, sent once the operator's control channel is open.
  std::shared_ptr<platform::SystemReport> systemReport;
  std::function<bool()> isElevated;
  // Starts this program again with administrator rights and waits for it to take over, which ends
  // this process; returns only with the reason it did not. `st` ends the wait.
  std::function<Status(std::stop_token st)> relaunchElevated;
  // The value sent as `os` with the system report.
  std::string osName = "linux";
};

}  // namespace velmor::session
