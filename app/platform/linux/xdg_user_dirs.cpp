#include "app/platform/linux/xdg_user_dirs.h"

#include <string>

namespace velmor::platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHomeVariable = "$HOME";

void skipBlanks(std::string_view& s) {
  const auto at = s.find_first_not_of(kBlanks);
  s.remove_prefix(at == std::string_view::npos ? s.size() : at);
}

// The path of one `KEY="value"` line, or nothing when the line is about another key or malformed.
std::optional<std::filesystem::path> valueOf(std::string_view line, std::string_view key,
                                             const std::filesystem::path& home) {
  skipBlanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks(line);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.rfind('"');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(0, close);
  if (value.ends_with('/')) value.remove_suffix(1);

  if (value.starts_with(kHomeVariable)) {
    std::string_view rest = value.substr(kHomeVariable.size());
    // "$HOMEWORK" is not under $HOME.
    if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
    if (home.empty()) return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? home : home / rest;
  }
  if (!value.starts_with('/')) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> userDirFromText(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto v = valueOf(line, key, home)) found = std::move(v);
  }
  return found;
}

}  // namespace velmor::platform
