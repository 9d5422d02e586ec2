#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/platform/autostart.h"
#include "common/files.h"

namespace velmor::platform {
namespace {

constexpr const char* kEntryName = "velmor-desktop.desktop";

std::filesystem::path autostartDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

// Desktop-entry Exec quoting: the path in double quotes with ", `, $ and \ escaped.
std::string quoteExec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class XdgAutostart final : public Autostart {
 public:
  Status set(bool enabled) override {
    const auto entry = autostartDir() / kEntryName;
    if (!enabled) {
      std::error_code ec;
      std::filesystem::remove(entry, ec);
      if (ec) return Error{"delete autostart entry: " + ec.message()};
      return {};
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"get executable path: " + ec.message()};
    if (auto st = files::mkdirPrivate(entry.parent_path()); !st)
      return Error{"open autostart folder: " + st.errorText()};
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=VelmorAI Remote Desktop\nExec=" + quoteExec(exe.string()) +
        "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    return files::writePrivate(entry, text);
  }
};

}  // namespace

std::unique_ptr<Autostart> makeAutostart() {
  return std::make_unique<XdgAutostart>();
}

}  // namespace velmor::platform
