// The agent's screen sent by the program's own video streamer, as the session controller drives
// it. The GStreamer streamer is the real one; tests use a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ice_server.h"
#include "common/image.h"
#include "common/result.h"

namespace velmor::controller {

class VideoStream {
 public:
  virtual ~VideoStream() = default;
  // Builds the pipeline and sends the offer; may wait for the WebRTC stack.
  virtual Status start() = 0;
  // The operator page's "answer" or "ice".
  virtual Status handleSignal(std::string_view kind, std::string_view data) = 0;
  // Called on the capture thread for every frame; never blocks.
  virtual void pushFrame(const Image& frame) = 0;
  virtual void stop() = 0;
};

// Sends one video signal ("offer", "ice") to the operator's page.
using VideoSignalSender = std::function<Status(const std::string& kind, const std::string& data)>;

// Builds the streamer of one session; empty when this machine sends video from the page instead.
using VideoStreamFactory = std::function<std::shared_ptr<VideoStream>(
    const std::string& peer, const std::vector<ICEServerConfig>& iceServers, VideoSignalSender send)>;

}  // namespace velmor::controller
