// Approved commands on this machine: the shell chosen by name, exit codes, the output's limit, and
// the time limit that ends the whole process group.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "app/internal/assistant/command.h"
#include "tests/support/temp_dir.h"

namespace velmor::assistant {
namespace {

using namespace std::chrono_literals;

TEST(AssistantCommand, ExitStatusOutputAndShells) {
  // The shell name "cmd" still runs the text here. Stderr follows stdout, and the whole output is
  // trimmed at both ends: "  out  \nerr\n" becomes "out  \nerr".
  auto r = runCommand("cmd", "echo '  out  '; echo err >&2; exit 3", 10s, {});
  EXPECT_EQ(r.output, "out  \nerr");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.error, "");

  r = runCommand("", "true", 10s, {});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.error, "");

  // Shell names match regardless of case. When the executable is not in PATH, exitCode stays 0 and
  // the reason goes into error.
  for (const char* shell : {"PowerShell", "PWSH"}) {
    r = runCommand(shell, "Get-Date", 10s, {});
    EXPECT_EQ(r.exitCode, 0) << shell;
    EXPECT_EQ(r.error, "exec: \"powershell\": executable file not found in $PATH") << shell;
  }
}

TEST(AssistantCommand, OnlyTheFirst8000BytesAreKept) {
  auto r =
      runCommand("bash", "head -c 10000 /dev/zero | tr '\\0' x; yes | head -c 5000000 >/dev/null", 10s, {});
  EXPECT_EQ(r.output, std::string(8000, 'x') + "\n...(output truncated)");
  // Exactly 8000 bytes plus trailing white space are trimmed to the 8000 with no marker.
  r = runCommand("bash", "head -c 8000 /dev/zero | tr '\\0' x; printf '\\n\\n  '", 10s, {});
  EXPECT_EQ(r.output, std::string(8000, 'x')) << "trailing white space is no reason to truncate";
}

TEST(AssistantCommand, TheTimeLimitKillsTheWholeGroup) {
  test::TempDir dir;
  const auto pidFile = dir / "pid";
  // The shell records its background child's pid and then waits on it, so only the 1-second limit
  // can end it. The expected result is exitCode 0 with kTimeoutText as the error.
  auto r = runCommand("bash", "echo started; sleep 60 & echo $! > " + pidFile.string() + "; wait", 1s, {});
  EXPECT_EQ(r.output, "started");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.error, kTimeoutText);
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  // Reaped by init once killed; either way it no longer runs.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    // The child counts as gone once /proc has no stat for it or its state is zombie. This is
    // polled up to 100 times, 20 ms apart.
    gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the background sleep still runs";
}

}  // namespace
}  // namespace velmor::assistant
