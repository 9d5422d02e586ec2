// A helper process with its standard input and output on pipes, one line per message, and its
// standard error in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor::videostream::testing {

class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH) in `workDir`; stderr goes to `stderrPath`.
  ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
               const std::string& stderrPath);
  ~ChildProcess();  // SIGTERM, then SIGKILL if it lingers
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False once it failed to start or closed its output.
  bool running() const { return pid_ > 0 && !eof_; }
  bool writeLine(const std::string& line);  // thread-safe
  // One line without its newline; nullopt at end of output or on time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  void closeInput();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::mutex writeMu_;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace velmor::videostream::testing
