/*
 * Builds one session's Services: peers come from the WebRTC Peer factory, and capture, input
 * injection, commands and the system report are handed over from the platform. Elevation is
 * wrapped in lambdas that hold the platform's elevation object.
 */
#include "app/app/session_services.h"

#include "app/internal/webrtc/peer.h"

namespace velmor {

session::Services sessionServices(const platform::PlatformServices& platform) {
  session::Services s;
  s.openPeer = webrtc::Peer::factory();
  s.openCapturer = platform.openCapturer;
  s.openInjector = platform.openInjector;
  s.commands = platform.commandRunner;
  s.systemReport = platform.systemReport;
  if (auto elevation = platform.elevation) {
    s.isElevated = [elevation] { return elevation->isRunningElevated(); };
    s.relaunchElevated = [elevation](std::stop_token st) { return elevation->relaunchElevated(st); };
  } else {
    // With no elevation object, isElevated keeps its default and every relaunch attempt fails with
    // this fixed error.
    s.relaunchElevated = [](std::stop_token) { return Status(Error{"elevation not available"}); };
  }
  return s;
}

}  // namespace velmor
