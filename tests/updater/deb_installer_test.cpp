// The Linux installer with stand-ins for pkexec and the package manager (the real ones would ask
// for a password and change the machine): the command line it runs, how it reports refusal and
// failure, and the restart that waits for the old process to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/internal/updater/deb_installer.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/release_fixture.h"

namespace velmor::updater {
namespace {

// A script that records its arguments, prints a line, and exits with `status`.
std::filesystem::path stub(const std::filesystem::path& dir, const std::string& name, int status,
                           const std::string& says) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / (name + ".args")).string()
                      << "\"\necho '" << says << "'\nexit " << status << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::string argsOf(const std::filesystem::path& dir, const std::string& name) {
  return test::fileBytes(dir / (name + ".args"));
}

TEST(DebInstaller, RunsThePackageManagerOnThePackagesFullPathThroughTheElevator) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int pkexecStatus;
    std::string error;  // "" for success
  } cases[] = {
      {"installed", 0, ""},
      {"dialog dismissed", 126, "updater: install: administrator authorisation was refused"},
      {"not authorised", 127,
       "updater: install: not authorised to install (Error executing command as another user)"},
      {"package manager failed", 100,
       "updater: install: apt-get: exit status 100: Error executing command as another user"},
  };
  for (const auto& c : cases) {
    const auto pkexec = stub(dir.path(), "pkexec", c.pkexecStatus, "Error executing command as another user");
    DebInstaller installer({.elevate = {pkexec.string()},
                            .packageManager = {"apt-get", "install", "-y"},
                            .program = "/bin/true",
                            .waitFor = ::getpid()});
    const Status st = installer.install(dir / "updates" / "velmor-desktop_0.42.0_amd64.deb");
    EXPECT_EQ(st ? "" : st.errorText(), c.error) << c.name;
    EXPECT_EQ(
        argsOf(dir.path(), "pkexec"),
        "apt-get\ninstall\n-y\n" + (dir / "updates" / "velmor-desktop_0.42.0_amd64.deb").string() + "\n")
        << c.name;
  }
}

TEST(DebInstaller, AsRootRunsThePackageManagerItselfAndReportsItsLastWords) {
  test::TempDir dir;
  const auto dpkg =
      stub(dir.path(), "dpkg", 1, "dpkg: error processing archive (--install): not a Debian format archive");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  DebInstaller installer({.elevate = {}, .packageManager = {dpkg.string(), "-i"}, .program = "/bin/true"});
  const Status st = installer.install("relative.deb");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.errorText(),
            "updater: install: dpkg: exit status 1: dpkg: error processing archive (--install): not a Debian "
            "format archive");
  // A bare name would make apt-get look the package up in its sources.
  EXPECT_EQ(argsOf(dir.path(), "dpkg"), "-i\n" + (dir / "relative.deb").string() + "\n");
}

TEST(DebInstaller, StartsTheProgramAgainOnlyOnceTheOldProcessHasEnded) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const auto program = dir / "velmor-desktop";
  std::ofstream(program) << "#!/bin/sh\necho \"$MARKER_TEXT\" > '" << marker.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ::setenv("MARKER_TEXT", "same environment", 1);

  // The process the restart waits for, standing in for the running program.
  const pid_t old = ::fork();
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  DebInstaller installer({.program = program, .waitFor = old});
  ASSERT_TRUE(installer.restartAfterExit());

  // While the old process lives, nothing starts. (Checked after the restart helper has had every
  // chance to run a loop or two; a start now would be a bug whatever the timing.)
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(std::filesystem::exists(marker));

  ::kill(old, SIGTERM);
  ::waitpid(old, nullptr, 0);
  for (int i = 0; i < 3000 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 300 && test::fileBytes(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::fileBytes(marker), "same environment\n");
}

TEST(DebInstaller, TheSystemsOwnChoosesPkexecForUsersAndNamesThisProgram) {
  const DebInstallerOptions o = systemDebInstallerOptions();
  EXPECT_EQ(o.elevate, ::geteuid() == 0 ? std::vector<std::string>{} : std::vector<std::string>{"pkexec"});
  ASSERT_FALSE(o.packageManager.empty());
  EXPECT_TRUE(o.packageManager.front() == "/usr/bin/apt-get" || o.packageManager.front() == "/usr/bin/dpkg");
  EXPECT_EQ(o.program, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(o.waitFor, ::getpid());
}

}  // namespace
}  // namespace velmor::updater
