#include "app/platform/windows/command_line.h"

namespace velmor::platform::win {

std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes then \" read back as n backslashes and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, 2n backslashes read back as n.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

namespace {

std::string programWord(std::string_view program) {
  if (program.find_first_of(" \t") == std::string_view::npos && !program.empty()) return std::string(program);
  return "\"" + std::string(program) + "\"";
}

}  // namespace

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = programWord(program);
  for (const auto& a : args) {
    line += ' ';
    line += quoteArgument(a);
  }
  return line;
}

std::string cmdCommandLine(std::string_view cmdPath, std::string_view command) {
  return programWord(cmdPath) + " /S /C \"" + std::string(command) + "\"";
}

}  // namespace velmor::platform::win
