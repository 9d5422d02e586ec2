// The benchmark's second process and the JSON lines exchanged with it over its stdin/stdout.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/line_process.h"

namespace velmor::bench {

// JSON lines both ways: over the remote process's pipes (the measuring side), or over our own
// standard input and a protocol descriptor (the remote side).
class LinePipe {
 public:
  LinePipe(int readFd, int writeFd) : reader_(readFd), writeFd_(writeFd) {}
  explicit LinePipe(test::LineProcess& process) : process_(&process) {}

  bool write(const nlohmann::json& j) { return writeRaw(j.dump()); }
  bool writeRaw(const std::string& line);
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

 private:
  test::LineProcess* process_ = nullptr;
  test::LineReader reader_{-1};
  int writeFd_ = -1;
  std::mutex writeMu_;
};

// This program started again with `--remote`, its stdin/stdout as a LinePipe. Ending it closes its
// input, on which the remote side exits.
class RemoteProcess {
 public:
  explicit RemoteProcess(const std::string& self)
      : process_(test::LineProcess::Options{.argv = {self, "--remote"}}), pipe_(process_) {}
  LinePipe& pipe() { return pipe_; }

 private:
  test::LineProcess process_;
  LinePipe pipe_;
};

}  // namespace velmor::bench
