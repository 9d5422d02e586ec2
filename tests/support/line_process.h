// A helper process that speaks one line per message over its standard input and output, with its
// standard error in a file: the second peer of the WebRTC tests, the browser driver of the video
// tests, the remote side of the peer benchmark.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::test {

// Reads whole lines from a descriptor it does not own, waiting at most a given time.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // One line without its newline; nullopt at end of input or when `timeout` passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// Writes all of `data`, retrying short writes; false when the descriptor is closed.
bool writeAll(int fd, std::string_view data);

class LineProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] without a slash is searched in PATH
    std::string workDir;            // empty: ours
    std::string stderrPath;         // empty: ours
  };
  // Throws std::runtime_error when the process cannot be started.
  explicit LineProcess(const Options& options);
  // Closes its input and gives it two seconds to end by itself, then SIGTERM, then SIGKILL.
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  // Not yet reaped and its output not yet ended.
  bool running() const { return pid_ > 0 && !reader_.ended(); }
  bool writeLine(std::string_view line);  // a newline is added; thread-safe
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) { return reader_.readLine(timeout); }
  void closeInput();
  void kill(int signal);
  // Waits for it to end; its status as waitpid reports it, or -1 when `timeout` passes first.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::mutex writeMu_;
  LineReader reader_{-1};
};

}  // namespace velmor::test
