// Where the keys of the key table sit on a PC keyboard: the set-1 scan code of each virtual-key code
// (US positions, which is what the operator's physical key names mean) and whether the key belongs
// to the extended block (E0 prefix: the right-hand Control and Alt, the Windows keys, the navigation
// and arrow keys). Without the extended flag Windows takes the arrows and Home/End/Page keys for
// their number-pad twins. Pure table, no system calls.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::platform::win {

struct ScanCode {
  uint16_t code = 0;
  bool extended = false;

  bool operator==(const ScanCode&) const = default;
};

// Nothing for virtual-key codes outside the key table.
std::optional<ScanCode> scanCodeForVirtualKey(uint16_t virtualKey);

}  // namespace velmor::platform::win
