#include "app/internal/webrtc/peer_core.h"

#include <nice/agent.h>

#include "app/internal/gst/ice_agent.h"
#include "app/internal/gst/pipeline_bus.h"
#include "app/internal/gst/webrtcbin_servers.h"
#include "app/internal/gst/webrtcbin_state.h"
#include "common/log.h"

namespace velmor::webrtc {

Peer::Core::Core(Peer* owner, std::string targetId, MessageSender send, PeerOptions options)
    : owner_(owner),
      targetId_(std::move(targetId)),
      send_(std::move(send)),
      options_(std::move(options)),
      events_(std::make_shared<SerialExecutor>("webrtc-events")) {}

Peer::Core::~Core() {
  shutdown();
}

Status Peer::Core::build(const IceUris& ice) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) {
    if (webrtc_) gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    return Error{"cannot create webrtcbin"};
  }
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // Failures reach the caller through the connection state; bus errors are worth a debug line only.
  gst::dropBusMessages(pipeline_, "webrtc pipeline error", log::Level::kDebug);

  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  for (const auto& url : ice.ignored) {
    log::debug("ice server ignored", {{"url", url}, {"reason", "only one STUN server is used"}});
  }
  if (auto refused = gst::setIceServers(webrtc_, ice); !refused.empty()) {
    return Error{"add TURN server " + refused.front()};
  }
  auto agent = gst::configureIceAgent(
      webrtc_, {.addLoopbackCandidates = options_.addLoopbackCandidates, .keepaliveConncheck = true});
  if (!agent) return agent.error();
  niceAgent_ = std::move(*agent);

  auto self = shared_from_this();
  signals_.connect(webrtc_, "on-ice-candidate", G_CALLBACK(&Core::onIceCandidate), self);
  signals_.connect(webrtc_, "notify::connection-state", G_CALLBACK(&Core::onConnectionState), self);
  signals_.connect(webrtc_, "on-data-channel", G_CALLBACK(&Core::onDataChannel), self);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    return Error{"cannot start webrtcbin"};
  }
  started_ = true;
  return Status::success();
}

void Peer::Core::onConnectionState(GObject* object, GParamSpec*, gpointer data) {
  auto self = gst::owner<Core>(data);
  if (!self) return;
  const ConnectionState s = gst::connectionStateOf(object);
  self->events_->post([weak = self->weak_from_this(), s] {
    if (auto self = weak.lock()) self->handleStackState(s);
  });
}

Status Peer::Core::close() {
  {
    std::unique_lock lock(mu_);
    closing_ = true;
  }
  // A callback may call close() while the destructor waits for that callback's thread, so a peer
  // that is already stopped must not wait for the teardown lock.
  if (stopped_.load()) return Status::success();
  std::lock_guard teardown(teardownMu_);
  if (stopped_.exchange(true)) return Status::success();
  if (started_) reportState(ConnectionState::kClosed);
  promises_.interruptAll();

  // Closing the channels first resets their streams, which the peer sees at once; without it the
  // peer would only notice when its ICE keepalives go unanswered.
  const auto channels = allChannels();
  std::vector<std::shared_ptr<GstDataChannel>> awaiting;
  for (const auto& ch : channels) {
    if (ch->closeLocally()) awaiting.push_back(ch);
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.closeAckTimeout;
  for (const auto& ch : awaiting) ch->waitClosedByStack(deadline);

  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Frees the TURN allocations on the servers now rather than when they expire.
  if (niceAgent_) nice_agent_close_async(NICE_AGENT(niceAgent_.get()), nullptr, nullptr);
  return Status::success();
}

void Peer::Core::shutdown() {
  (void)close();
  {
    std::lock_guard teardown(teardownMu_);
    if (released_) return;
    released_ = true;
  }
  // Not under the teardown lock: stopping an executor waits for its running callback, which may
  // itself be calling close().
  events_->stop();
  for (const auto& ch : allChannels()) ch->detach();
  signals_.disconnectAll();
  niceAgent_.reset();
  if (pipeline_) gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  webrtc_ = nullptr;
}

}  // namespace velmor::webrtc
