#include "app/platform/windows/key_codes.h"

#include <array>

namespace velmor::platform::win {
namespace {

// Letters in alphabetical order (VK 0x41..0x5A).
constexpr std::array<uint16_t, 26> kLetters = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// F1..F12 (VK 0x70..0x7B): F11 and F12 came later and sit apart.
constexpr std::array<uint16_t, 12> kFunctionKeys = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                                    0x41, 0x42, 0x43, 0x44, 0x57, 0x58};

}  // namespace

std::optional<ScanCode> scanCodeForVirtualKey(uint16_t vk) {
  if (vk >= 0x41 && vk <= 0x5A) return ScanCode{kLetters[vk - 0x41], false};
  // Digit1..Digit9 are 0x02..0x0A, Digit0 follows them.
  if (vk == 0x30) return ScanCode{0x0B, false};
  if (vk >= 0x31 && vk <= 0x39) return ScanCode{static_cast<uint16_t>(vk - 0x31 + 0x02), false};
  if (vk >= 0x70 && vk <= 0x7B) return ScanCode{kFunctionKeys[vk - 0x70], false};
  switch (vk) {
    case 0x0D:  // Enter (the main one; the number pad's is extended and not in the table)
      return ScanCode{0x1C, false};
    case 0x1B:  // Escape
      return ScanCode{0x01, false};
    case 0x08:  // Backspace
      return ScanCode{0x0E, false};
    case 0x09:  // Tab
      return ScanCode{0x0F, false};
    case 0x20:  // Space
      return ScanCode{0x39, false};
    case 0x2E:  // Delete
      return ScanCode{0x53, true};
    case 0x24:  // Home
      return ScanCode{0x47, true};
    case 0x23:  // End
      return ScanCode{0x4F, true};
    case 0x21:  // PageUp
      return ScanCode{0x49, true};
    case 0x22:  // PageDown
      return ScanCode{0x51, true};
    case 0x25:  // ArrowLeft
      return ScanCode{0x4B, true};
    case 0x26:  // ArrowUp
      return ScanCode{0x48, true};
    case 0x27:  // ArrowRight
      return ScanCode{0x4D, true};
    case 0x28:  // ArrowDown
      return ScanCode{0x50, true};
    case 0xA0:  // ShiftLeft
      return ScanCode{0x2A, false};
    case 0xA1:  // ShiftRight: its own code, not extended
      return ScanCode{0x36, false};
    case 0xA2:  // ControlLeft
      return ScanCode{0x1D, false};
    case 0xA3:  // ControlRight
      return ScanCode{0x1D, true};
    case 0xA4:  // AltLeft
      return ScanCode{0x38, false};
    case 0xA5:  // AltRight
      return ScanCode{0x38, true};
    case 0x5B:  // MetaLeft
      return ScanCode{0x5B, true};
    case 0x5C:  // MetaRight
      return ScanCode{0x5C, true};
    case 0xBD:  // Minus
      return ScanCode{0x0C, false};
    case 0xBB:  // Equal
      return ScanCode{0x0D, false};
    case 0xDB:  // BracketLeft
      return ScanCode{0x1A, false};
    case 0xDD:  // BracketRight
      return ScanCode{0x1B, false};
    case 0xDC:  // Backslash
      return ScanCode{0x2B, false};
    case 0xBA:  // Semicolon
      return ScanCode{0x27, false};
    case 0xDE:  // Quote
      return ScanCode{0x28, false};
    case 0xBC:  // Comma
      return ScanCode{0x33, false};
    case 0xBE:  // Period
      return ScanCode{0x34, false};
    case 0xBF:  // Slash
      return ScanCode{0x35, false};
    case 0xC0:  // Backquote
      return ScanCode{0x29, false};
    default:
      return std::nullopt;
  }
}

}  // namespace velmor::platform::win
