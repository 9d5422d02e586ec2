// The system report from the system's own calls, for machines where PowerShell cannot gather it:
// the same seven sections, with the version, processor, memory, display adapters, network
// adapters with a default gateway, fixed disks and the processes with the largest working sets.
// The event logs are PowerShell's to read: their sections say so.
#pragma once

#include <string>

namespace velmor::platform::win {

std::string nativeReport();

}  // namespace velmor::platform::win
