// Windows command lines. A Windows program receives one line of text, not a list of arguments; the
// C runtime (and CommandLineToArgvW) splits it again by the rules quoteArgument() follows, so any
// argument survives the trip. Pure text work, no system calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform::win {

// One argument as the C runtime reads it back unchanged: as it is when it has no space, tab, line
// feed, vertical tab or double quote (and is not empty); otherwise in double quotes, each quote
// escaped with a backslash and the backslashes before a quote or the closing quote doubled.
std::string quoteArgument(std::string_view arg);

// The program's path (quoted when it holds a space or tab; a path cannot hold a double quote, and
// the first word is split without backslash escapes), then every argument quoted, separated by
// single spaces.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

// cmd.exe does not follow the C runtime's rules. With /S it removes the first and the last double
// quote of the text after /C and runs what lies between exactly as written, so the operator's
// command reaches cmd unchanged whatever quotes it holds.
std::string cmdCommandLine(std::string_view cmdPath, std::string_view command);

}  // namespace velmor::platform::win
