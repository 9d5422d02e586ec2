#include "app/internal/webrtc/peer_core.h"

#include <nice/agent.h>
#include <nice/interfaces.h>

#include "common/log.h"

namespace velmor::webrtc {
namespace {

// Messages on the pipeline's bus are not needed (webrtcbin reports through its properties and
// signals) but would pile up unread; errors are kept in the debug log. A sync handler that drops a
// message owns it, and a leaked message keeps its source element (and pipeline) alive.
GstBusSyncReply dropBusMessage(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && log::enabled(log::Level::kDebug)) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    log::debug("webrtc pipeline error", {{"err", err && err->message ? err->message : ""}});
    g_clear_error(&err);
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// Host name and port of a TURN URI, without the credentials, for error texts.
std::string withoutCredentials(const std::string& uri) {
  const auto scheme = uri.find("://");
  const auto at = uri.find('@');
  if (scheme == std::string::npos || at == std::string::npos) return uri;
  return uri.substr(0, scheme + 3) + uri.substr(at + 1);
}

}  // namespace

const char* connectionStateName(ConnectionState s) {
  switch (s) {
    case ConnectionState::kNew:
      return "new";
    case ConnectionState::kConnecting:
      return "connecting";
    case ConnectionState::kConnected:
      return "connected";
    case ConnectionState::kDisconnected:
      return "disconnected";
    case ConnectionState::kFailed:
      return "failed";
    case ConnectionState::kClosed:
      return "closed";
  }
  return "new";
}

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
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, dropBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!ice.stunServer.empty()) g_object_set(webrtc_, "stun-server", ice.stunServer.c_str(), nullptr);
  for (const auto& url : ice.ignored) {
    log::debug("ice server ignored", {{"url", url}, {"reason", "only one STUN server is used"}});
  }
  for (const auto& uri : ice.turnServers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
    if (!added) return Error{"add TURN server " + withoutCredentials(uri)};
  }
  if (Status st = configureIceAgent(); !st) return st;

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

Status Peer::Core::configureIceAgent() {
  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (!ice) return Error{"webrtcbin has no ICE agent"};
  gst::Ref<GObject> iceRef(ice);
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    return Error{"webrtcbin's ICE agent is not libnice"};
  }
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (!agent) return Error{"webrtcbin's ICE agent has no libnice agent"};
  niceAgent_.reset(G_OBJECT(agent));

  // UPnP port mapping would touch the LAN's router; keepalives that expect an answer let libnice
  // notice a peer that vanished without closing (the component then fails).
  g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);

  if (options_.addLoopbackCandidates) {
    // Once any address is set, libnice gathers on the set addresses only, so the interfaces it
    // would have found by itself are added too.
    GList* ips = nice_interfaces_get_local_ips(FALSE);
    std::vector<std::string> addresses;
    for (GList* i = ips; i; i = i->next) addresses.emplace_back(static_cast<const char*>(i->data));
    g_list_free_full(ips, g_free);
    addresses.emplace_back("127.0.0.1");
    for (const auto& text : addresses) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, text.c_str())) nice_agent_add_local_address(agent, &addr);
    }
  }
  return Status::success();
}

void Peer::Core::onConnectionState(GObject* object, GParamSpec*, gpointer data) {
  auto self = gst::owner<Core>(data);
  if (!self) return;
  GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(object, "connection-state", &raw, nullptr);
  ConnectionState s = ConnectionState::kNew;
  switch (raw) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      s = ConnectionState::kNew;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      s = ConnectionState::kConnecting;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      s = ConnectionState::kConnected;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      s = ConnectionState::kDisconnected;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      s = ConnectionState::kFailed;
      break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      s = ConnectionState::kClosed;
      break;
  }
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
