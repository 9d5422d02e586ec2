// Where an absolute pointer move lands. The operator sends fractions of the captured display; the
// display's rectangle and the virtual screen (the bounding box of all displays) turn them into
// normalised 0..65535 coordinates over the virtual screen, the form absolute injection APIs take.
// Platforms that place the pointer in pixels map those back, so every platform lands on the same
// pixel:
//
//   dx = trunc(((x * W + X) - VX) / VW * 65535)     (double precision, toward zero)
//   dy = trunc(((y * H + Y) - VY) / VH * 65535)
//   px = VX + (dx * VW) / 65535                     (64-bit integer division, toward zero)
//   py = VY + (dy * VH) / 65535
//
// with (X, Y, W, H) the target display and (VX, VY, VW, VH) the virtual screen; px and py are then
// clamped into the virtual screen (x = 1 on the right-most display would otherwise be one past the
// edge). Example: a 1920-wide display at the origin of a 3200-wide virtual screen and x = 0.5 give
// dx = trunc(960 / 3200 * 65535) = 19660 and px = 19660 * 3200 / 65535 = 959.
#pragma once

#include <cstdint>

namespace velmor::input {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PointerTarget {
  int32_t dx = 0;  // normalised over the virtual screen, 0..65535 inside it
  int32_t dy = 0;
  int px = 0;      // virtual-screen pixels
  int py = 0;
};

PointerTarget mapPointer(double x, double y, const Rect& target, const Rect& virtualScreen);

}  // namespace velmor::input
