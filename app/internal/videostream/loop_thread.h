// The streamer's own thread: a GMainLoop on a GMainContext of its own. Work that webrtcbin reports
// on its streaming threads is deferred here (an idle source on this context), so that the signal
// sender and the state callback never run on, or block, a GStreamer thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace velmor::videostream {

class LoopThread {
 public:
  LoopThread();
  ~LoopThread();  // stop()
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `task` on the loop thread after the tasks posted before it. Ignored once stopped.
  void post(std::function<void()> task);
  // Ends the loop; queued tasks are dropped. Waits for the thread unless called on it, in which case
  // the thread ends by itself once the current task returns.
  void stop();
  bool onLoopThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velmor::videostream
