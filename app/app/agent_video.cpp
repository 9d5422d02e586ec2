/*
 * Gives the session controller a factory for native WebRTC video streams, or an empty factory when
 * the launch configuration turns backend video off or the GStreamer check fails. Each stream wraps
 * one VideoStreamer built for a single peer with its ICE servers and signal sender. It logs every
 * connection-state change with that peer as the target, and passes start, incoming signals, raw
 * frames and stop straight to the streamer.
 */
#include "app/app/agent_video.h"

#include "app/internal/videostream/video_streamer.h"
#include "common/log.h"

namespace velmor {
namespace {

class NativeVideoStream final : public controller::VideoStream {
 public:
  NativeVideoStream(const std::string& peer, const std::vector<ICEServerConfig>& ice,
                    controller::VideoSignalSender send, bool loopback)
      : streamer_(peer, ice, std::move(send), options(loopback), [peer](videostream::ConnectionState st) {
          log::info("video stream state",
                    {{"state", videostream::connectionStateName(st)}, {"target", peer}});
        }) {}

  Status start() override { return streamer_.start(); }
  Status handleSignal(std::string_view kind, std::string_view data) override {
    return streamer_.handleSignal(kind, data);
  }
  void pushFrame(const Image& img) override {
    // Only a view of the frame's pixels, size and stride is passed on; the image is not handed
    // over as an object.
    streamer_.pushFrame({img.pixels.get(), img.width, img.height, img.stride});
  }
  void stop() override { streamer_.stop(); }

 private:
  static videostream::VideoStreamerOptions options(bool loopback) {
    videostream::VideoStreamerOptions o;
    o.addLoopbackCandidates = loopback;
    return o;
  }
  videostream::VideoStreamer streamer_;
};

// A machine without the GStreamer elements falls back to the page's canvas streamer rather than
// leaving the operator without video.
bool streamerAvailable() {
  // The check runs once per process, on the first call, as a function-local static, so its warning
  // appears at most once and every later factory reuses the result.
  static const bool available = [] {
    auto st = videostream::checkAvailable();
    if (!st) log::warn("backend video unavailable", {{"err", st.errorText()}});
    return st.ok();
  }();
  return available;
}

}  // namespace

controller::VideoStreamFactory agentVideoFactory(const LaunchConfig& launch) {
  if (!launch.backendVideo || !streamerAvailable()) return {};
  return [loopback = launch.iceLoopback](
             const std::string& peer, const std::vector<ICEServerConfig>& ice,
             controller::VideoSignalSender send) -> std::shared_ptr<controller::VideoStream> {
    return std::make_shared<NativeVideoStream>(peer, ice, std::move(send), loopback);
  };
}

}  // namespace velmor
