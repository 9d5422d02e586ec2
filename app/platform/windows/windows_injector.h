// Input injection on Windows through SendInput, one record per call. The pointer is placed with
// absolute coordinates normalised over the whole virtual desktop (input/pointer_mapping.h), so it
// lands on the same pixel as on every other platform; keys carry their virtual-key code and the
// scan code of their position, with the extended flag where the key has one. Failures read
// "SendInput failed: <system error>".
#pragma once

#include <memory>

#include "app/platform/injector.h"
#include "common/result.h"

namespace velmor::platform::win {

// The target bounds start as the whole virtual screen.
Result<std::unique_ptr<Injector>> makeWindowsInjector();

}  // namespace velmor::platform::win
