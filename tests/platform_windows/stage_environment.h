// What scripts/test-windows set up around the Windows suites: the size of the Xvfb screen Wine
// shows its desktop on, and the colour the X root window was painted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace velmor::test {

struct StageScreen {
  int width = 0;
  int height = 0;
  uint32_t rootRgb = 0;
};

// Nothing when the suite was started without scripts/test-windows.
inline std::optional<StageScreen> stageScreen() {
  const char* size = std::getenv("VELMOR_TEST_SCREEN");
  const char* colour = std::getenv("VELMOR_TEST_ROOT_COLOUR");
  StageScreen s;
  unsigned rgb = 0;
  if (!size || !colour || std::sscanf(size, "%dx%d", &s.width, &s.height) != 2 ||
      std::sscanf(colour, "#%6x", &rgb) != 1)
    return std::nullopt;
  s.rootRgb = rgb;
  return s;
}

}  // namespace velmor::test
