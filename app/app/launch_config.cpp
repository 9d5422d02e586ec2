/*
 * Reads the launch settings from environment variables once; unset variables take their fallbacks.
 */
#include "app/app/launch_config.h"

#include <cstdlib>
#include <sstream>

namespace velmor {
namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  // The fallback applies only when the variable is unset; a set but empty value stays empty.
  return v ? std::string(v) : std::string(fallback);
}

uint16_t port(const std::string& text) {
  if (text.empty()) return 0;
  const long p = std::strtol(text.c_str(), nullptr, 10);
  // Out-of-range or unparsed text gives 0, e.g. "70000" or "abc"; trailing text is ignored, so
  // "8080x" gives 8080.
  return p > 0 && p < 65536 ? static_cast<uint16_t>(p) : 0;
}

}  // namespace

LaunchConfig LaunchConfig::fromEnvironment() {
  LaunchConfig c;
  c.serverURL = env("SERVER_URL");
  c.dataDir = env("DATA_DIR");
  c.headless = env("VELMOR_HEADLESS") == "1";
  c.bridgePort = port(env("VELMOR_BRIDGE_PORT"));
  std::stringstream stun(
      env("VELMOR_STUN_URLS", "stun:stun.l.google.com:19302,stun:stun1.l.google.com:19302"));
  for (std::string item; std::getline(stun, item, ',');) {
    // Empty items are skipped, so "a,,b" yields two URLs.
    if (!item.empty()) c.stunUrls.push_back(item);
  }
  c.iceLoopback = env("VELMOR_ICE_LOOPBACK") == "1";
  c.backendVideo = env("VELMOR_VIDEO_MODE") != "canvas";
  c.takeoverPid = env("VELMOR_TAKEOVER_PID");
  c.corruptReceivedFiles = env("VELMOR_TEST_CORRUPT_RECEIVED_FILES") == "1";
  return c;
}

}  // namespace velmor
