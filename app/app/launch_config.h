// Everything the process takes from its environment, read once in main and handed to the parts
// that need it. The program reads no command-line arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct LaunchConfig {
  std::string serverURL;    // SERVER_URL; empty for the built-in server
  std::string dataDir;      // DATA_DIR; empty for the user's configuration folder
  bool headless = false;    // VELMOR_HEADLESS=1: no window, the loopback bridge only
  uint16_t bridgePort = 0;  // VELMOR_BRIDGE_PORT; 0 picks a free port
  // STUN servers every session starts with (VELMOR_STUN_URLS, comma-separated; empty for none).
  std::vector<std::string> stunUrls;
  // Adds 127.0.0.1 to the ICE candidates (VELMOR_ICE_LOOPBACK=1), for loopback-only networks.
  bool iceLoopback = false;
  // VELMOR_VIDEO_MODE=canvas makes the agent's page send the video instead of the native streamer.
  bool backendVideo = true;
  // VELMOR_TAKEOVER_PID: set only for an instance started elevated, naming the one it replaces.
  std::string takeoverPid;
  // VELMOR_TEST_CORRUPT_RECEIVED_FILES=1 flips one bit of every received file's first chunk, so
  // that end-to-end tests can watch a transfer fail its digest between two real programs.
  bool corruptReceivedFiles = false;

  static LaunchConfig fromEnvironment();
};

}  // namespace velmor
