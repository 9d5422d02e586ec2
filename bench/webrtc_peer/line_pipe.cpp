/*
 * Uses the LineProcess when the pipe was built from one, otherwise the descriptor and the
 * LineReader.
 */
#include "bench/webrtc_peer/line_pipe.h"

namespace velmor::bench {

bool LinePipe::writeRaw(const std::string& line) {
  if (process_) return process_->writeLine(line);
  // Only this descriptor path serializes writes with writeMu_ and adds the newline itself.
  std::lock_guard lock(writeMu_);
  return test::writeAll(writeFd_, line + "\n");
}

std::optional<std::string> LinePipe::readLine(std::chrono::milliseconds timeout) {
  return process_ ? process_->readLine(timeout) : reader_.readLine(timeout);
}

}  // namespace velmor::bench
