#include "app/platform/windows/autostart_windows.h"

#include "app/platform/autostart.h"
#include "app/platform/windows/win32.h"

namespace velmor::platform {
namespace {

struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) ::RegCloseKey(key);
  }
};

class RunKeyAutostart final : public Autostart {
 public:
  Status set(bool enabled) override {
    KeyCloser run;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, win::kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   &run.key, nullptr);
    if (rc != ERROR_SUCCESS) return Error{"open registry key: " + win::errorText(static_cast<DWORD>(rc))};
    if (!enabled) {
      rc = ::RegDeleteValueW(run.key, win::kRunValueName);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return Error{"delete registry value: " + win::errorText(static_cast<DWORD>(rc))};
      return {};
    }
    const std::wstring program = win::modulePath();
    if (program.empty()) return Error{"get executable path: " + win::lastErrorText()};
    // The quotes keep a path with spaces one program at sign-in.
    const std::wstring data = L"\"" + program + L"\"";
    rc = ::RegSetValueExW(run.key, win::kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return Error{"set registry value: " + win::errorText(static_cast<DWORD>(rc))};
    return {};
  }
};

}  // namespace

std::unique_ptr<Autostart> makeAutostart() {
  return std::make_unique<RunKeyAutostart>();
}

}  // namespace velmor::platform
