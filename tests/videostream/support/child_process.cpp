/*
 * Starts a helper program with its standard input and output on pipes and its standard error in a
 * file, then exchanges newline-terminated text with it. The constructor wires the pipes and spawns
 * the program; writeLine and closeInput share a mutex, so writes may come from several threads.
 * readLine is meant for one reader: it keeps unread bytes in a buffer between calls. The
 * destructor closes the input, asks the process to end with SIGTERM and escalates to SIGKILL after
 * about five seconds.
 */
#include "tests/videostream/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace velmor::videostream::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                           const std::string& stderrPath) {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets 0 and 1 lose the
  // flag and stay open.
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // Opened by the spawned process, so a bad path only shows up as an error inside the child.
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // On failure pid_ stays -1, which makes running() false, but the parent's pipe ends are still
  // kept below.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that reads see end of file once the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Polls without blocking every 50 ms, 100 times, and sends SIGKILL plus a blocking wait on the
    // last round.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 99) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::writeLine(const std::string& line) {
  std::lock_guard lock(writeMu_);
  if (in_ < 0) return false;
  // The newline frames the message; a short write is resumed from `done`.
  const std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Serves a line that is already buffered before polling, so several lines read in one chunk
    // come out one per call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed each round, so EINTR and partial lines never stretch the
    // overall timeout.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero or an error other than EINTR counts as end of output, and bytes after the
    // last newline are not returned.
    if (n <= 0) {
      eof_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::closeInput() {
  std::lock_guard lock(writeMu_);
  if (in_ >= 0) close(in_);
  in_ = -1;
}

}  // namespace velmor::videostream::testing
