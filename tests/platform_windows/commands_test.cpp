// Commands and processes under Wine: cmd's output, status and code page, cancellation that leaves
// no process behind, the Windows quoting of arguments, and the system report.
#include "app/platform/windows/win32.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <future>
#include <thread>

#include "app/platform/command_output.h"
#include "app/platform/command_runner.h"
#include "app/platform/process.h"
#include "app/platform/system_report.h"
#include "common/encoding.h"

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;

// The IDs of running processes whose program is `exe` (case-insensitive).
std::vector<DWORD> processesNamed(const wchar_t* exe) {
  std::vector<DWORD> out;
  win::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
    if (::_wcsicmp(e.szExeFile, exe) == 0) out.push_back(e.th32ProcessID);
  }
  return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(Commands, CmdOutputStatusAndStreams) {
  auto runner = makeCommandRunner();
  struct Case {
    const char* shell;
    const char* command;
    const char* result;
    const char* error;
  };
  for (const Case c : {
           Case{"cmd", "echo hello", "hello", ""},
           Case{"CMD", "echo loud", "loud", ""},           // the shell name in any case
           Case{"bash", "echo fallback", "fallback", ""},  // unknown shells run cmd
           Case{"cmd", "echo a& echo b 1>&2", "a\nb", ""},
           Case{"cmd", "echo b 1>&2", "b", ""},
           Case{"cmd", "echo \"a  b\" 'c'", "\"a  b\" 'c'", ""},  // the command reaches cmd as written
           Case{"cmd", "exit /b 3", "", "exit status 3"},
           Case{"cmd", "echo partial& exit /b 1", "partial", "exit status 1"},
       }) {
    const CommandOutcome out = runner->run(c.shell, c.command, {});
    EXPECT_EQ(out.result, c.result) << c.command;
    EXPECT_EQ(out.error, c.error) << c.command;
  }
}

TEST(Commands, ConsoleCodePageTextArrivesAsUtf8) {
  auto runner = makeCommandRunner();
  // "café" and "naïve" exist in every Western console code page (437, 850, 1252).
  const CommandOutcome out = runner->run("cmd", "echo caf\xC3\xA9 na\xC3\xAFve", {});
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.result, "caf\xC3\xA9 na\xC3\xAFve");
}

TEST(Commands, LongOutputIsCutAtTheLimit) {
  auto runner = makeCommandRunner();
  // 800 lines of "123456789" and CR LF: 8,800 bytes.
  const CommandOutcome out = runner->run("cmd", "for /L %i in (1,1,800) do @echo 123456789", {});
  EXPECT_EQ(out.error, "");
  ASSERT_EQ(out.result.size(), kCommandOutputLimit + std::string("\n...(truncated)").size());
  EXPECT_TRUE(out.result.starts_with("123456789\r\n123456789"));
  EXPECT_TRUE(out.result.ends_with("\n...(truncated)"));
}

TEST(Commands, CancellingEndsTheCommandAndEverythingItStarted) {
  ASSERT_TRUE(processesNamed(L"ping.exe").empty()) << "a ping from elsewhere would confuse this test";
  auto runner = makeCommandRunner();
  std::stop_source stop;
  auto running = std::async(std::launch::async,
                            [&] { return runner->run("cmd", "ping -n 100 127.0.0.1", stop.get_token()); });
  // cmd starts ping as a process of its own: the job must take both.
  ASSERT_TRUE(waitFor([] { return !processesNamed(L"ping.exe").empty(); }, 20s));
  const auto start = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  const CommandOutcome out = running.get();
  EXPECT_EQ(out.error, "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(waitFor([] { return processesNamed(L"ping.exe").empty(); }, 5s)) << "ping outlived the cancel";
}

TEST(Processes, ArgumentsSurviveWindowsQuoting) {
  const std::string echo = std::string(VELMOR_TEST_BIN_DIR) + "/argv_echo.exe";
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "tab\there",
                                         "quote\"inside",
                                         "\"",
                                         "trailing\\",
                                         "trailing\\\\",
                                         "back\\\"quote",
                                         "C:\\Program Files\\Velmor\\",
                                         "a\\\\b",
                                         "line\nbreak",
                                         "caf\xC3\xA9 \xD0\xBF\xD1\x80\xD0\xB8",
                                         "%PATH%",
                                         "&|<>^"};
  auto r = runProcess({.program = echo, .args = args, .timeout = 30s});
  ASSERT_EQ(r.error, "") << r.err;
  std::vector<std::string> seen;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find("\r\n", at);  // the C runtime's text mode
    auto bytes = hexDecode(std::string_view(r.out).substr(at, end - at));
    ASSERT_TRUE(bytes);
    seen.emplace_back(bytes->begin(), bytes->end());
    at = end == std::string::npos ? r.out.size() : end + 2;
  }
  EXPECT_EQ(seen, args);
}

TEST(Processes, MissingProgramsTimeoutsAndExitCodes) {
  EXPECT_TRUE(programExists("cmd"));
  EXPECT_FALSE(programExists("velmor-no-such-program"));
  auto missing = runProcess({.program = "velmor-no-such-program"});
  EXPECT_EQ(missing.error, "exec: \"velmor-no-such-program\": executable file not found in %PATH%");

  auto slow = runProcess({.program = "cmd", .args = {"/C", "ping -n 100 127.0.0.1"}, .timeout = 1500ms});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.error, "signal: killed");

  auto failed = runProcess({.program = "cmd", .args = {"/C", "exit 7"}});
  EXPECT_EQ(failed.exitCode, 7);
  EXPECT_EQ(failed.error, "exit status 7");

  auto merged =
      runProcess({.program = "cmd", .args = {"/C", "echo out& echo err 1>&2"}, .mergeOutput = true});
  EXPECT_EQ(trimSpace(merged.out), "out\r\nerr");
  EXPECT_EQ(merged.err, "");
}

TEST(SystemReport, HasItsSectionsInOrderWithinTheLimit) {
  const std::string report = makeSystemReport()->collect({});
  ASSERT_FALSE(report.empty());
  EXPECT_LE(report.size(), kReportLimit + std::string("\n...(truncated)").size());
  size_t at = 0;
  for (const char* section : {"=== SISTEMA ===", "=== GPU ===", "=== SET' ===", "=== DISKI ===",
                              "=== TOP-10 PROCESSES (RAM) ===", "=== SYSTEM ERRORS (24h) ==="}) {
    const size_t found = report.find(section, at);
    ASSERT_NE(found, std::string::npos) << section << " in\n" << report;
    at = found;
  }
  EXPECT_NE(report.find("\nOS: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nRAM: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nC: free "), std::string::npos) << report;
}

}  // namespace
}  // namespace velmor::platform
