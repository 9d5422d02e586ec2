// The Linux shells behind the operator's shell names.
#pragma once

#include <string>

#include "app/platform/process.h"
#include "common/result.h"

namespace velmor::platform {

// Program and arguments for a shell name (case-insensitive): "cmd" and unknown names run `sh -c`;
// "powershell" and "pwsh" run `pwsh` when installed, otherwise "powershell is not installed on this
// device".
Result<ProcessSpec> shellCommand(const std::string& shell, const std::string& command);

}  // namespace velmor::platform
