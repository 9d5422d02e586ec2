#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/platform/process.h"
#include "common/descriptors.h"

namespace velmor::platform {

bool programExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

ProcessResult runProcess(const ProcessSpec& spec, std::stop_token st) {
  ProcessResult result;
  if (!programExists(spec.program)) {
    result.error = "exec: \"" + spec.program + "\": executable file not found in $PATH";
    return result;
  }
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::vector<std::string> argStrings{spec.program};
  argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(spec.mergeOutput ? outPipe[1] : errPipe[1], STDERR_FILENO);
    // Sockets and files opened without close-on-exec (by us or a library) stay with the program.
    closeDescriptorsFrom(3);
    ::execvp(spec.program.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::stop_callback onStop(st, [wake] {
    const uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  });
  const auto deadline = spec.timeout ? std::chrono::steady_clock::now() + *spec.timeout
                                     : std::chrono::steady_clock::time_point::max();
  bool killed = false;
  int openFds = 2;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {wake, POLLIN, 0}};
  char buf[16384];
  while (openFds > 0) {
    int waitMs = -1;
    if (spec.timeout && !killed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int n = ::poll(fds, 3, waitMs);
    if (n < 0 && errno != EINTR) break;
    const bool expired = spec.timeout && std::chrono::steady_clock::now() >= deadline;
    if (!killed && (st.stop_requested() || expired)) {
      ::kill(-pid, SIGKILL);
      killed = true;
      result.timedOut = expired && !st.stop_requested();
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        std::string& kept = i == 0 ? result.out : result.err;
        size_t take = static_cast<size_t>(r);
        if (spec.keepBytes > 0) take = std::min(take, spec.keepBytes - std::min(spec.keepBytes, kept.size()));
        kept.append(buf, take);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --openFds;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  ::close(wake);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (!WIFEXITED(status) || result.exitCode != 0) result.error = exitStatusText(status);
  return result;
}

std::string exitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGKILL ? "signal: killed"
                                       : std::string("signal: ") + strsignal(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

}  // namespace velmor::platform
