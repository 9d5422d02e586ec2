#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/command_runner.h"
#include "app/platform/linux/shell_system_report.h"
#include "app/platform/process.h"
#include "app/platform/system_report.h"

// The Linux command runner and system report, as the operator receives their texts.
namespace velmor::platform {
namespace {

struct CommandCase {
  const char* name;
  const char* shell;
  const char* command;
  std::string result;
  std::string error;
};

class RemoteCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RemoteCommand, JoinsStreamsAndReportsErrors) {
  auto r = makeCommandRunner()->run(GetParam().shell, GetParam().command, {});
  EXPECT_EQ(r.result, GetParam().result);
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCommand,
    ::testing::Values(CommandCase{"stdout_and_stderr", "sh", "echo a; echo b >&2", "a\nb", ""},
                      CommandCase{"only_stderr", "", "echo ' b ' >&2", "b", ""},
                      CommandCase{"cmd_in_capitals_runs_sh", "CMD", "printf x", "x", ""},
                      CommandCase{"bash_runs_sh", "bash", "echo $0", "sh", ""},
                      CommandCase{"exit_status", "sh", "echo out; exit 3", "out", "exit status 3"},
                      CommandCase{"command_is_one_argument", "sh", "echo \"$(printf '%s' 'a;b')\"", "a;b",
                                  ""}),
    [](const auto& info) { return info.param.name; });

TEST(RemoteCommandLimits, LongOutputIsCutAt8000Bytes) {
  auto r = makeCommandRunner()->run("sh", "head -c 10000 /dev/zero | tr '\\0' 'x'", {});
  EXPECT_EQ(r.result, std::string(8000, 'x') + "\n...(truncated)");
}

TEST(RemoteCommandLimits, OutputWithoutEndIsDroppedAsItComesAndStillEnds) {
  // 64 MiB on each stream: kept whole, this would cost the agent that much memory.
  auto r = makeCommandRunner()->run(
      "sh", "head -c 67108864 /dev/zero | tr '\\0' 'y'; head -c 67108864 /dev/zero | tr '\\0' 'z' >&2", {});
  EXPECT_EQ(r.result, std::string(8000, 'y') + "\n...(truncated)");
  EXPECT_EQ(r.error, "");
}

TEST(RemoteCommandLimits, ProcessKeepsOnlyTheBytesAskedForOfEachStream) {
  platform::ProcessSpec spec{.program = "sh", .args = {"-c", "printf 0123456789; printf abcdefghij >&2"}};
  spec.keepBytes = 4;
  auto r = platform::runProcess(spec);
  EXPECT_EQ(r.out, "0123");
  EXPECT_EQ(r.err, "abcd");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(RemoteCommandLimits, EndingTheScopeKillsTheCommand) {
  std::stop_source scope;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scope.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = makeCommandRunner()->run("sh", "sleep 30 & wait", scope.get_token());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.error, "signal: killed");
}

// A command that leaves a process behind must not take the program's descriptors with it: a
// listening socket inherited that way keeps its port bound after the program exits.
TEST(RemoteCommandLimits, ABackgroundedCommandHoldsNoDescriptorOfTheProgram) {
  // Opened the way Asio opens sockets: without close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  auto r = makeCommandRunner()->run("sh", "sleep 30 >/dev/null 2>&1 </dev/null & echo $!", {});
  ASSERT_EQ(r.error, "");
  const std::string pid = r.result.substr(0, r.result.find_first_not_of("0123456789"));
  ASSERT_FALSE(pid.empty()) << r.result;
  // Before and just after its exec the child holds descriptors of its own for a moment (the
  // shell's redirections, the loader's libraries); what matters is whether the program's socket
  // survives the exec.
  const auto comm = [&] {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  for (std::string c = comm(); c != "sleep" && !c.empty(); c = comm())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto socketName = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(listener));
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e, ec) == socketName) kept.push_back(e.path().filename().string());
  }
  ::kill(std::stoi(pid), SIGKILL);
  ::close(listener);
  EXPECT_TRUE(kept.empty()) << "listener inherited as fd " << ::testing::PrintToString(kept);
}

TEST(RemoteCommandLimits, PowershellWithoutPwshFailsClearly) {
  if (programExists("pwsh")) GTEST_SKIP() << "pwsh installed";
  auto r = makeCommandRunner()->run("PowerShell", "Get-Date", {});
  EXPECT_EQ(r.result, "");
  EXPECT_EQ(r.error, "powershell is not installed on this device");
}

TEST(Report, HasTheSevenSectionsInOrder) {
  const std::string report = makeSystemReport()->collect({});
  size_t pos = 0;
  for (const char* heading :
       {"=== SISTEMA ===", "=== GPU ===", "=== SET' ===", "=== DISKI ===", "=== TOP-10 PROCESSES (RAM) ===",
        "=== SYSTEM ERRORS (24h) ===", "=== APP ERRORS (24h) ==="}) {
    const auto at = report.find(heading, pos);
    ASSERT_NE(at, std::string::npos) << heading << "\n" << report;
    pos = at;
  }
  EXPECT_NE(report.find("\nRAM: "), std::string::npos);
  EXPECT_LE(report.size(), 5000u + 15u);
}

TEST(Report, RunningPastTheLimitGivesAnEmptyReport) {
  EXPECT_EQ(ShellSystemReport(std::chrono::milliseconds(1)).collect({}), "");
}

}  // namespace
}  // namespace velmor::platform
