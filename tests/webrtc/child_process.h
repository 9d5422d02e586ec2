// A helper process with its standard input and output on pipes (one JSON object per line) and its
// standard error in a file, for tests that need a second process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor::webrtc::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with the given arguments; stderr goes to `stderrPath`.
  ChildProcess(const std::vector<std::string>& argv, const std::string& stderrPath);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // Writes one line (a newline is added); false when the pipe is closed. Thread-safe.
  bool writeLine(const std::string& line);
  // Reads one line; nullopt at end of output or when `timeout` passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  void closeInput();
  void kill(int signal);
  // Waits for the process to end; returns its exit status (as waitpid), or -1 on timeout.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // its stdin
  int out_ = -1;  // its stdout
  std::mutex writeMu_;
  std::string buffer_;
};

}  // namespace velmor::webrtc::testing
