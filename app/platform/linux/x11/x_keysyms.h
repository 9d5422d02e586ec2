// The X keysym of the key at the same physical position as a key-table entry (US layout names).
#pragma once

#include <cstdint>

#include "app/platform/linux/x11/x_headers.h"

namespace velmor::platform::x11 {

// NoSymbol for virtual-key codes outside the key table.
KeySym keysymForVirtualKey(uint16_t virtualKey);

}  // namespace velmor::platform::x11
