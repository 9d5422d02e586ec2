// The benchmark's second process and the JSON lines exchanged with it over its stdin/stdout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::bench {

// Line I/O over a pair of file descriptors.
class LinePipe {
 public:
  LinePipe(int readFd, int writeFd) : in_(readFd), out_(writeFd) {}
  bool write(const nlohmann::json& j);
  bool writeRaw(const std::string& line);
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

 private:
  int in_;
  int out_;
  std::mutex writeMu_;
  std::string buffer_;
};

// This program started again with `--remote`, its stdin/stdout as a LinePipe.
class RemoteProcess {
 public:
  explicit RemoteProcess(const std::string& self);
  ~RemoteProcess();
  LinePipe& pipe() { return *pipe_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::optional<LinePipe> pipe_;
};

}  // namespace velmor::bench
