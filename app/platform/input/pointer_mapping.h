// Where an absolute pointer move lands. The operator sends fractions of the captured display; the
// display's rectangle and the virtual screen (the bounding box of all displays) turn them into
// normalised 0..65535 coordinates over the virtual screen, the form absolute injection APIs take.
// Platforms that place the pointer in pixels map those back, so every platform lands on the same
// pixel:
//
//   dx = trunc(((x * W + X) - VX) / VW * 65535)     (double precision, toward zero)
//   dy = trunc(((y * H + Y) - VY) / VH * 65535)
//   px = VX + (dx * VW + 32767) / 65535             (64-bit integers: nearest pixel)
//   py = VY + (dy * VH + 32767) / 65535
//
// with (X, Y, W, H) the target display and (VX, VY, VW, VH) the virtual screen; px and py are then
// clamped into the virtual screen (x = 1 on the right-most display would otherwise be one past the
// edge). Rounding to the nearest pixel undoes the truncation of dx: with plain division the left
// edge of a display could land on the last column of its left neighbour. Examples on a 3200 x 1080
// virtual screen: a 1920 x 1080 display at the origin and x = y = 0.5 give dx = trunc(19660.5) =
// 19660, dy = 32767 and the pixel (960, 540); a 1280-wide display at x = 1920 and x = 0 give
// dx = 39321 and px = 1920.
#pragma once

#include <cstdint>

namespace velmor::platform::input {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PointerTarget {
  int32_t dx = 0;  // normalised over the virtual screen, 0..65535 inside it
  int32_t dy = 0;
  int px = 0;  // virtual-screen pixels
  int py = 0;
};

PointerTarget mapPointer(double x, double y, const Rect& target, const Rect& virtualScreen);

}  // namespace velmor::platform::input
