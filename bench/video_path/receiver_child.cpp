/*
 * Runs the viewer child. A GstReceiver is fed signals read from stdin as JSON lines, and its own
 * signals and frame reports go out on stdout the same way. The frame handler reads the counter
 * from the decoded BGRX pixels and reports it with the arrival time in steady-clock ns. The loop
 * ends on "quit" or at the end of stdin.
 */
#include "bench/video_path/receiver_child.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "bench/video_path/desktop_frames.h"
#include "tests/videostream/support/gst_receiver.h"

namespace velmor::bench {

int runReceiverChild(const std::string& acceptCodec) {
  std::mutex outMu;
  // Called from the receiver and the frame handler. The mutex keeps each line whole, and the flush
  // lets the parent read it at once.
  auto emit = [&](const std::string& kind, const std::string& data) {
    const std::string line = nlohmann::json{{"kind", kind}, {"data", data}}.dump() + "\n";
    std::lock_guard lock(outMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  videostream::testing::ReceiverOptions options;
  options.keepPixels = false;  // the counter rows are enough
  if (!acceptCodec.empty()) options.acceptCodecs = {acceptCodec};
  videostream::testing::GstReceiver receiver(options, emit);
  receiver.setFrameHandler([&](const videostream::testing::DecodedFrame& f) {
    // The row count comes from buffer size over stride; a zero stride gives 0 rows.
    const int rows = f.stride > 0 ? static_cast<int>(f.bgrx.size() / static_cast<size_t>(f.stride)) : 0;
    auto counter = readCounter(f.bgrx.data(), f.stride, f.width, rows);
    // Frames whose counter cannot be read are not reported.
    if (!counter) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(f.arrived.time_since_epoch()).count();
    emit("frame", std::to_string(*counter) + " " + std::to_string(ns));
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (msg.is_discarded()) continue;
    const std::string kind = msg.value("kind", "");
    if (kind == "quit") break;
    Status st = receiver.handleSignal(kind, msg.value("data", ""));
    if (!st) std::fprintf(stderr, "receiver: %s: %s\n", kind.c_str(), st.errorText().c_str());
  }
  return 0;
}

}  // namespace velmor::bench
