#include "app/platform/windows/process_windows.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/windows/command_line.h"
#include "app/platform/windows/win32.h"

namespace velmor::platform {
namespace win {
namespace {

// What the two reader threads share with the waiting one.
struct Streams {
  std::mutex mu;
  std::condition_variable_any cv;
  int open = 0;
};

void readAll(HANDLE pipe, std::string& kept, size_t keepBytes, Streams& streams) {
  char buf[16384];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    size_t take = n;
    if (keepBytes > 0) take = std::min(take, keepBytes - std::min(keepBytes, kept.size()));
    kept.append(buf, take);
  }
  std::lock_guard lock(streams.mu);
  --streams.open;
  streams.cv.notify_all();
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;  // inheritable: the child's end
};

std::optional<Pipe> makePipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::nullopt;
  ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  return Pipe{UniqueHandle(r), UniqueHandle(w)};
}

}  // namespace

std::optional<std::wstring> findProgram(const std::string& program) {
  const std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    const DWORD attrs = ::GetFileAttributesW(name.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return name;
  }
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

ProcessResult runCommandLine(const std::wstring& application, const std::string& commandLine,
                             const ProcessSpec& options, std::stop_token st) {
  ProcessResult result;
  auto out = makePipe();
  auto err = options.mergeOutput ? std::optional<Pipe>(Pipe{}) : makePipe();
  if (!out || !err) {
    result.error = "pipe: " + lastErrorText();
    return result;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
  // Killed as a whole on cancel, and with this program if it dies first.
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    result.error = "job object: " + lastErrorText();
    return result;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  HANDLE errWrite = options.mergeOutput ? out->write.get() : err->write.get();
  // Only these three handles reach the child: sockets and files this program holds stay here.
  HANDLE inherited[3] = {nul.get(), out->write.get(), errWrite};
  const DWORD inheritedCount = options.mergeOutput ? 2 : 3;
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<uint8_t> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  const bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    inheritedCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = errWrite;
  if (haveList) si.lpAttributeList = attrs;

  std::wstring line = widen(commandLine);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts can escape.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD startError = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  if (!started) {
    result.error = "exec: \"" + narrow(application) + "\": " + errorText(startError);
    return result;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD e = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    result.error = "job object: " + errorText(e);
    return result;
  }
  ::ResumeThread(thread.get());
  // Our copies of the child's ends: once the child and its children are gone, the reads end.
  out->write.reset();
  if (err->write) err->write.reset();
  nul.reset();

  Streams streams;
  streams.open = options.mergeOutput ? 1 : 2;
  std::thread outReader(readAll, out->read.get(), std::ref(result.out), options.keepBytes, std::ref(streams));
  std::thread errReader;
  if (!options.mergeOutput)
    errReader =
        std::thread(readAll, err->read.get(), std::ref(result.err), options.keepBytes, std::ref(streams));

  const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                        : std::chrono::steady_clock::time_point::max();
  bool killed = false;
  {
    std::unique_lock lock(streams.mu);
    const bool ended = streams.cv.wait_until(lock, st, deadline, [&] { return streams.open == 0; });
    if (!ended) {
      killed = true;
      result.timedOut = !st.stop_requested();
      ::TerminateJobObject(job.get(), 1);
      streams.cv.wait(lock, [&] { return streams.open == 0; });
    }
  }
  outReader.join();
  if (errReader.joinable()) errReader.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  if (killed) {
    result.error = "signal: killed";
  } else if (code != 0) {
    result.error = exitStatusText(static_cast<int>(code));
  }
  return result;
}

}  // namespace win

bool programExists(const std::string& program) {
  return win::findProgram(program).has_value();
}

ProcessResult runProcess(const ProcessSpec& spec, std::stop_token st) {
  const auto path = win::findProgram(spec.program);
  if (!path) {
    ProcessResult result;
    result.error = "exec: \"" + spec.program + "\": executable file not found in %PATH%";
    return result;
  }
  return win::runCommandLine(*path, win::commandLine(win::narrow(*path), spec.args), spec, st);
}

std::string exitStatusText(int status) {
  return "exit status " + std::to_string(static_cast<unsigned>(status));
}

}  // namespace velmor::platform
