// The system report as Windows PowerShell gathers it (CIM classes, the event logs): seven sections,
// each line written to standard output.
#pragma once

namespace velmor::platform::win {

const char* powerShellReportScript();

}  // namespace velmor::platform::win
