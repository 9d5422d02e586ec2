// Starts a program of ours with extra environment variables and collects its standard output
// line by line, so tests can wait for a log line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until a line of standard output contains `needle`; returns that line, or "" on time-out.
  std::string waitForLine(const std::string& needle,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::vector<std::string> lines();
  bool running();
  // SIGTERM, then SIGKILL after `grace`; returns the exit status as waitpid reports it.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  void kill();

 private:
  void readLoop(int fd);

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace velmor::test
