#include "app/platform/command_output.h"

namespace velmor::platform {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string joinOutput(const std::string& out, const std::string& err) {
  std::string text = trimSpace(out);
  if (!err.empty()) {
    if (!text.empty()) text += '\n';
    text += trimSpace(err);
  }
  return text;
}

std::string truncateOutput(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(limit);
  return text + "\n...(truncated)";
}

}  // namespace velmor::platform
