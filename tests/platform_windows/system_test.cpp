// The Windows facilities around the session under Wine: the Run key, DPAPI, known folders,
// elevation state, notifications and DNS-SD browsing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/platform/autostart.h"
#include "app/platform/data_protector.h"
#include "app/platform/desktop_notifier.h"
#include "app/platform/elevation.h"
#include "app/platform/mdns_browser.h"
#include "app/platform/process.h"
#include "app/platform/user_folders.h"
#include "app/platform/windows/autostart_windows.h"
#include "app/platform/windows/win32.h"
#include "common/encoding.h"

namespace velmor::platform {
namespace {

// The Run key's values: name -> data, for the names that start with `prefix`.
std::vector<std::pair<std::wstring, std::wstring>> runValues(const std::wstring& prefix) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, win::kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    wchar_t data[1024];
    DWORD dataLen = sizeof data;
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
        ERROR_SUCCESS)
      break;
    if (std::wstring(name).starts_with(prefix) && type == REG_SZ) out.emplace_back(name, data);
  }
  ::RegCloseKey(key);
  return out;
}

TEST(Autostart, SetTwiceLeavesOneQuotedPathAndRemovingIsIdempotent) {
  auto autostart = makeAutostart();
  ASSERT_TRUE(autostart->set(true));
  ASSERT_TRUE(autostart->set(true));
  const auto values = runValues(L"Velmor");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, L"Velmor Remote Desktop");
  EXPECT_EQ(values[0].second, L"\"" + win::modulePath() + L"\"");
  ASSERT_TRUE(autostart->set(false));
  EXPECT_TRUE(runValues(L"Velmor").empty());
  EXPECT_TRUE(autostart->set(false)) << "no value to delete counts as success";
}

TEST(DataProtection, RoundTripsThroughDpapiAsBase64) {
  auto protector = makeDataProtector({});
  for (const std::string& clear : {std::string("device-token-0123"), std::string(),
                                   std::string("\0\xff\x01", 3), std::string(5000, 'x')}) {
    auto sealed = protector->protect(clear);
    ASSERT_TRUE(sealed) << sealed.errorText();
    EXPECT_TRUE(base64Decode(*sealed)) << "stored as Base64";
    EXPECT_NE(*sealed, clear);
    EXPECT_TRUE(protector->isProtected(*sealed));
    auto back = protector->unprotect(*sealed);
    ASSERT_TRUE(back) << back.errorText();
    EXPECT_EQ(*back, clear);
    EXPECT_EQ(revealStored(*protector, *sealed).value(), clear);
  }
}

TEST(DataProtection, ValuesNotInTheProtectedFormAreClearTextButAlteredOnesAreErrors) {
  auto protector = makeDataProtector({});
  // Written by an older version in clear, or Base64 that is no DPAPI blob: the value itself.
  for (const std::string stored : {"plain-token", "aGVsbG8gd29ybGQ=", "AQAAAA==", ""}) {
    EXPECT_FALSE(protector->isProtected(stored)) << stored;
    auto r = revealStored(*protector, stored);
    ASSERT_TRUE(r) << stored;
    EXPECT_EQ(*r, stored);
  }
  // A DPAPI blob with one byte changed past its header is never handed on as the credential.
  auto sealed = protector->protect("secret");
  ASSERT_TRUE(sealed);
  auto blob = base64Decode(*sealed).value();
  blob[blob.size() - 10] ^= 0x55;
  const std::string altered = base64Encode(blob);
  EXPECT_TRUE(protector->isProtected(altered));
  auto r = revealStored(*protector, altered);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.errorText().starts_with("does not unprotect with this user's key")) << r.errorText();
  EXPECT_EQ(protector->unprotect("plain-token").errorText(), "not protected data");
}

TEST(UserFolders, KnownFoldersAndTheConfigurationFolderFromAppData) {
  auto folders = makeUserFolders();
  auto home = folders->home();
  ASSERT_TRUE(home) << home.errorText();
  EXPECT_TRUE(std::filesystem::is_directory(*home)) << home->string();
  for (const auto& dir : {folders->downloadsDir(), folders->documentsDir(), folders->desktopDir()}) {
    ASSERT_TRUE(dir) << dir.errorText();
    EXPECT_TRUE(dir->is_absolute()) << dir->string();
  }
  EXPECT_EQ(folders->downloadsDir()->filename(), "Downloads");
  EXPECT_EQ(folders->desktopDir()->filename(), "Desktop");

  const std::wstring saved = [] {
    wchar_t buf[1024];
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buf, 1024);
    return std::wstring(buf, n);
  }();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(folders->configDir()->wstring(), saved);
  // Read afresh at every call.
  ::SetEnvironmentVariableW(L"APPDATA", L"C:\\elsewhere\\Roaming");
  EXPECT_EQ(folders->configDir()->wstring(), L"C:\\elsewhere\\Roaming");
  ::SetEnvironmentVariableW(L"APPDATA", nullptr);
  auto fallback = folders->configDir();
  ASSERT_TRUE(fallback) << fallback.errorText();
  EXPECT_FALSE(fallback->empty());
  ::SetEnvironmentVariableW(L"APPDATA", saved.c_str());
}

TEST(Elevation, ReadsTheTokenAndTakeOverSparesOtherPrograms) {
  auto elevation = makeElevation();
  (void)elevation->isRunningElevated();  // either answer, but an answer, from the token
  // Neither a malformed ID, nor ourselves, nor a process that is not this program is ended.
  takeOverFrom(nullptr);
  takeOverFrom("");
  takeOverFrom("12x");
  takeOverFrom(std::to_string(::GetCurrentProcessId()).c_str());
  DWORD explorer = 0;  // any other process of the prefix
  HWND desktop = ::GetShellWindow();
  if (desktop) ::GetWindowThreadProcessId(desktop, &explorer);
  if (explorer) {
    takeOverFrom(std::to_string(explorer).c_str());
    win::UniqueHandle p(::OpenProcess(SYNCHRONIZE, FALSE, explorer));
    ASSERT_TRUE(p);
    EXPECT_EQ(::WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

// The whole relaunch: "runas" starts the program again (Wine grants it without a prompt), the new
// instance finds the environment on its command line and ends the one that started it.
TEST(Elevation, TheRelaunchedInstanceGetsTheEnvironmentAndTakesOver) {
  const std::string report = std::filesystem::temp_directory_path().string() + "\\velmor-relaunch-report.txt";
  std::filesystem::remove(report);
  ::SetEnvironmentVariableW(L"DATA_DIR", L"C:\\Velmor data\\\"quoted\" dir");
  ::SetEnvironmentVariableW(L"VELMOR_TEST_RELAUNCH_REPORT", win::widen(report).c_str());
  auto r = runProcess({.program = std::string(VELMOR_TEST_BIN_DIR) + "/elevation_helper.exe",
                       .timeout = std::chrono::seconds(60)});
  ::SetEnvironmentVariableW(L"DATA_DIR", nullptr);
  ::SetEnvironmentVariableW(L"VELMOR_TEST_RELAUNCH_REPORT", nullptr);
  EXPECT_EQ(r.error, "") << "taken over, the starter ends with exit code 0; it printed: " << r.out;
  std::string dataDir, starter;
  {
    std::ifstream in(report);
    std::getline(in, dataDir);
    std::getline(in, starter);
  }
  EXPECT_EQ(dataDir, "data_dir=C:\\Velmor data\\\"quoted\" dir");
  EXPECT_TRUE(starter.starts_with("starter=")) << starter;
  std::filesystem::remove(report);
}

// Wine on a bare Xvfb has a notification area only when a tray is running: either answer is
// right, as long as it comes and a failure says what failed.
TEST(Notifier, AnswersWithSuccessOrTheCause) {
  auto notifier = makeDesktopNotifier();
  Status st = notifier->notify({.summary = "Velmor", .body = "test balloon", .silent = true});
  if (!st) {
    EXPECT_TRUE(st.errorText().starts_with("desktop notification: ")) << st.errorText();
  }
}

TEST(Mdns, BrowsingWithoutTheSystemsClientAnswersEmptyAtOnce) {
  auto browser = makeMdnsBrowser();
  const auto start = std::chrono::steady_clock::now();
  const auto duration = std::chrono::seconds(10);
  auto found = browser->browse("_zpq-proxy._tcp", "local.", duration, {});
  ASSERT_TRUE(found) << found.errorText();
  EXPECT_TRUE(found->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, duration) << "nothing to wait for";
}

}  // namespace
}  // namespace velmor::platform
