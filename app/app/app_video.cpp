// The agent side of the video path: the native streamer sends the agent's screen to the
// operator's page; with VELMOR_VIDEO_MODE=canvas the agent's page does it from "agent:frame".
#include "app/app/app.h"
#include "common/log.h"

namespace velmor {

// A machine without the GStreamer elements falls back to the page's canvas streamer rather than
// leaving the operator without video.
bool App::useBackendVideo() const {
  if (!network_.backendVideo) return false;
  static const bool available = [] {
    auto st = videostream::checkAvailable();
    if (!st) log::warn("backend video unavailable", {{"err", st.errorText()}});
    return st.ok();
  }();
  return available;
}

// The configured mode, not whether a streamer runs now: an agent page that asks before a session
// exists must already know it need not stream its canvas.
std::string App::getVideoMode() {
  if (!useBackendVideo()) return "canvas";
  auto s = currentSession();
  std::lock_guard lock(videoMu_);
  return s && canvasFallback_.lock() == s ? "canvas" : "backend";
}

// The streamer could not start in this session (no encoder that opens, a pipeline that would not
// build): the capture loop makes JPEG frames again and the agent's page is told to stream them.
void App::fallBackToCanvasVideo(const std::shared_ptr<session::Session>& s) {
  stopVideoStreamer(s.get());
  {
    std::lock_guard lock(videoMu_);
    canvasFallback_ = s;
  }
  s->encodeJpegFrames();
  log::warn("video falls back to the page's canvas streamer", {{"peer", s->peerDeviceId()}});
  emit("video:mode", "canvas");
}

std::shared_ptr<videostream::VideoStreamer> App::makeVideoStreamer(const std::string& peer) {
  std::vector<videostream::IceServer> servers;
  for (const auto& s : getICEConfig()) servers.push_back({s.urls, s.username, s.credential});
  videostream::VideoStreamerOptions options;
  options.addLoopbackCandidates = network_.iceLoopback;
  return std::make_shared<videostream::VideoStreamer>(
      peer, std::move(servers),
      [this, peer](const std::string& kind, const std::string& data) {
        return sendWebRTCVideoSignal(kind, peer, data);
      },
      options,
      [peer](videostream::ConnectionState st) {
        log::info("video stream state", {{"state", videostream::connectionStateName(st)}, {"target", peer}});
      });
}

void App::attachVideoStreamer(const std::shared_ptr<videostream::VideoStreamer>& streamer,
                              const session::Session* s) {
  std::shared_ptr<videostream::VideoStreamer> old;
  {
    std::lock_guard lock(videoMu_);
    old = std::exchange(videoStreamer_, streamer);
    videoSession_ = streamer ? s : nullptr;
  }
  if (old) old->stop();
}

bool App::routeVideoSignalToStreamer(const std::string& event, const std::string& data) {
  std::shared_ptr<videostream::VideoStreamer> streamer;
  {
    std::lock_guard lock(videoMu_);
    streamer = videoStreamer_;
  }
  if (!streamer) return false;
  std::string kind;
  if (event == "webrtc:video:answer")
    kind = "answer";
  else if (event == "webrtc:video:ice")
    kind = "ice";
  else
    return false;  // an offer is for an operator page, never for our streamer
  if (auto st = streamer->handleSignal(kind, data); !st) {
    log::warn("handle video signal", {{"kind", kind}, {"err", st.errorText()}});
  }
  return true;
}

void App::stopVideoStreamer(const session::Session* s) {
  std::shared_ptr<videostream::VideoStreamer> streamer;
  {
    std::lock_guard lock(videoMu_);
    if (!videoStreamer_ || videoSession_ != s) return;
    streamer = std::exchange(videoStreamer_, nullptr);
    videoSession_ = nullptr;
  }
  streamer->stop();
}

}  // namespace velmor
