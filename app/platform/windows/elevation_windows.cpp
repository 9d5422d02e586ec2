// Administrator rights on Windows: the elevation state of the process token, and a relaunch through
// the shell's "runas" verb (the consent prompt). The shell starts the elevated instance with the
// user's default environment, not ours, so what it needs to be the same device (DATA_DIR,
// SERVER_URL, VELMOR_*) and the ID of the instance it replaces travel on its command line, and
// adoptRelaunchEnvironment() puts them back before the program reads its environment.

// <windows.h> first: the system headers below build on it.
#include "app/platform/windows/win32.h"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <vector>

#include "app/platform/elevation.h"
#include "app/platform/windows/command_line.h"
#include "app/platform/windows/relaunch_arguments.h"
#include "common/log.h"

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;

// From its start, the elevated instance registers with the signalling server within seconds.
constexpr auto kTakeoverTimeout = 60s;

std::vector<std::pair<std::string, std::string>> passedEnvironment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
    const std::string kv = win::narrow(e);
    const auto eq = kv.find('=', 1);  // "=C:=C:\..." entries start with '='
    if (eq == std::string::npos) continue;
    const std::string name = kv.substr(0, eq);
    if (win::passedOnRelaunch(name)) out.emplace_back(name, kv.substr(eq + 1));
  }
  if (block) ::FreeEnvironmentStringsW(block);
  out.emplace_back(kTakeoverEnv, std::to_string(::GetCurrentProcessId()));
  return out;
}

class RunasElevation final : public Elevation {
 public:
  bool isRunningElevated() override {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    win::UniqueHandle owned(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
  }

  Status relaunchElevated(std::stop_token st) override {
    if (busy_.exchange(true)) return Error{"an elevation request is already waiting for an answer"};
    Status out = relaunch(st);
    busy_ = false;
    return out;
  }

 private:
  Status relaunch(std::stop_token st) {
    const std::wstring exe = win::modulePath();
    if (exe.empty()) return Error{"get executable: " + win::lastErrorText()};
    const std::wstring parameters = win::widen(win::relaunchParameters(passedEnvironment()));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns only once the prompt was answered and the program started.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_CANCELLED) return Error{"elevation was not granted (the request was declined)"};
      return Error{"ShellExecuteExW: " + win::errorText(err)};
    }
    if (!info.hProcess) return Error{"ShellExecuteExW: no process was started"};
    win::UniqueHandle elevated(info.hProcess);
    log::info("elevated instance started; waiting for it to take over",
              {{"pid", std::to_string(::GetProcessId(elevated.get()))}});

    // The elevated instance ends this process once it has taken over; until then this thread
    // waits for it to exit, for the time limit, or for `st`.
    win::UniqueHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::stop_callback onStop(st, [h = wake.get()] { ::SetEvent(h); });
    HANDLE waits[2] = {elevated.get(), wake.get()};
    const DWORD r = ::WaitForMultipleObjects(
        2, waits, FALSE, static_cast<DWORD>(std::chrono::milliseconds(kTakeoverTimeout).count()));
    if (r == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(elevated.get(), &code);
      return Error{"the elevated instance exited before taking over (exit status " + std::to_string(code) +
                   ")"};
    }
    // An elevated instance that runs is left to run: it may still take over.
    if (r == WAIT_OBJECT_0 + 1) return Error{"elevation request cancelled"};
    return Error{"the elevated instance did not take over in time"};
  }

  std::atomic<bool> busy_{false};
};

}  // namespace

std::unique_ptr<Elevation> makeElevation() {
  return std::make_unique<RunasElevation>();
}

void adoptRelaunchEnvironment() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::narrow(argv[i]));
  ::LocalFree(argv);
  for (const auto& [name, value] : win::relaunchEnvironment(args)) {
    // _wputenv_s sets the C runtime's copy, which getenv() reads, and the process's own.
    ::_wputenv_s(win::widen(name).c_str(), win::widen(value).c_str());
  }
}

void takeOverFrom(const char* takeoverPid) {
  if (!takeoverPid || !*takeoverPid) return;
  char* end = nullptr;
  const unsigned long pid = std::strtoul(takeoverPid, &end, 10);
  if (*end != '\0' || pid == 0 || pid == ::GetCurrentProcessId()) return;
  win::UniqueHandle process(
      ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) {
    log::warn("take over from unelevated instance", {{"pid", takeoverPid}, {"err", win::lastErrorText()}});
    return;
  }
  wchar_t buf[MAX_PATH * 4];
  DWORD size = MAX_PATH * 4;
  const bool named = ::QueryFullProcessImageNameW(process.get(), 0, buf, &size);
  // Only the program that started us: a stale or forged ID must not end anything else.
  if (!named || ::_wcsicmp(buf, win::modulePath().c_str()) != 0) {
    log::warn("take over from unelevated instance: not this program", {{"pid", takeoverPid}});
    return;
  }
  // The old instance waits in relaunchElevated with nothing left to do; the elevated one has
  // taken its place with the server, so it ends at once, as the relaunch always meant.
  if (!::TerminateProcess(process.get(), 0)) {
    log::warn("take over from unelevated instance", {{"pid", takeoverPid}, {"err", win::lastErrorText()}});
    return;
  }
  log::info("took over from the unelevated instance", {{"pid", takeoverPid}});
}

}  // namespace velmor::platform
