// The user's folders from the shell's known folders. The roaming configuration folder is the one
// %APPDATA% names, as Windows programs have always found it; the known folder stands in when the
// variable is missing.

// <windows.h> first: the system headers below build on it.
#include "app/platform/windows/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "app/platform/user_folders.h"

namespace velmor::platform {
namespace {

Result<std::filesystem::path> knownFolder(const KNOWNFOLDERID& id, const char* what) {
  wchar_t* path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::filesystem::path out;
  if (SUCCEEDED(hr) && path) out = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  if (FAILED(hr) || out.empty())
    return Error{std::string("cannot find the ") + what +
                 " folder: " + win::errorText(static_cast<DWORD>(hr))};
  return out;
}

std::wstring environment(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) return value.substr(0, n);
    value.resize(n);
  }
}

class KnownFolders final : public UserFolders {
 public:
  Result<std::filesystem::path> home() const override { return knownFolder(FOLDERID_Profile, "profile"); }

  Result<std::filesystem::path> configDir() const override {
    if (std::wstring appData = environment(L"APPDATA"); !appData.empty())
      return std::filesystem::path(appData);
    return knownFolder(FOLDERID_RoamingAppData, "AppData");
  }

  Result<std::filesystem::path> downloadsDir() const override {
    return knownFolder(FOLDERID_Downloads, "Downloads");
  }
  Result<std::filesystem::path> documentsDir() const override {
    return knownFolder(FOLDERID_Documents, "Documents");
  }
  Result<std::filesystem::path> desktopDir() const override {
    return knownFolder(FOLDERID_Desktop, "Desktop");
  }
};

}  // namespace

std::shared_ptr<UserFolders> makeUserFolders() {
  return std::make_shared<KnownFolders>();
}

}  // namespace velmor::platform
