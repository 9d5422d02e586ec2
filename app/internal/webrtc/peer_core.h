// Implementation of Peer over webrtcbin. Private to this component.
//
// Threads: webrtcbin calls us on its own threads; those handlers only copy data and post work to
// `events_` (connection state, candidates, peer-loss checks) or to a channel's executor (messages).
// The pipeline is stopped by close() on the caller's thread, which is never a GStreamer thread
// because no callback of ours runs on one.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/internal/gst/connection_state.h"
#include "app/internal/gst/local_candidates.h"
#include "app/internal/gst/object_ref.h"
#include "app/internal/gst/promise.h"
#include "app/internal/gst/signal_set.h"
#include "app/internal/webrtc/gst_data_channel.h"
#include "app/internal/webrtc/peer.h"
#include "common/serial_executor.h"

namespace velmor::webrtc {

using ConnectionState = gst::PeerConnectionState;
using gst::connectionStateName;

class Peer::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(Peer* owner, std::string targetId, MessageSender send, PeerOptions options);
  ~Core();

  Status build(const IceUris& ice);  // peer_core.cpp
  Status close();
  void shutdown();  // close, then stop every thread and release the stack; from ~Peer only

  // peer_channels.cpp
  Status agentSetup();
  Result<std::shared_ptr<DataChannel>> operatorSetup();
  Status send(std::string_view label, std::string_view text);
  Status sendBinary(std::string_view label, std::span<const uint8_t> bytes);
  std::shared_ptr<DataChannel> channel(std::string_view label) const;

  // peer_negotiation.cpp
  Status createAndSendDescription(bool offer);
  Status setRemoteDescription(const std::string& json);
  Status addIceCandidate(const std::string& json);

  const std::string& targetId() const { return targetId_; }

 private:
  enum class Role { kNone, kAgent, kOperator };

  // peer_core.cpp
  static void onConnectionState(GObject*, GParamSpec*, gpointer data);

  // peer_channels.cpp
  Result<std::shared_ptr<GstDataChannel>> createChannel(std::string_view label);
  void wireChannel(const std::shared_ptr<GstDataChannel>& ch, std::string_view label, bool withOpenCallback);
  static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
  std::vector<std::shared_ptr<GstDataChannel>> allChannels() const;

  // peer_negotiation.cpp
  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  void sendCandidate(const std::string& json);  // events_ only

  // peer_state.cpp
  void handleStackState(ConnectionState s);
  void reportState(ConnectionState s);
  void checkPeerClosedChannels();
  void onDisconnectedTimeout(uint64_t generation);
  bool isClosing() const;

  Peer* owner_;  // callbacks; valid until shutdown() has stopped every executor
  const std::string targetId_;
  const MessageSender send_;
  const PeerOptions options_;

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;  // owned by pipeline_
  gst::Ref<GObject> niceAgent_;   // webrtcbin's libnice agent, to release TURN allocations on close
  gst::SignalSet signals_;
  gst::PromiseSet promises_{"peer connection closed"};
  std::shared_ptr<SerialExecutor> events_;
  std::atomic<Role> role_{Role::kNone};
  bool started_ = false;  // pipeline playing; set once by build()

  // Channel references and `closing_`, as readers of the send path and the state handler see them.
  mutable std::shared_mutex mu_;
  std::shared_ptr<GstDataChannel> chat_, files_, control_, input_;
  std::vector<std::shared_ptr<GstDataChannel>> all_;  // every wrapper made, for teardown
  bool closing_ = false;

  // Negotiation (guarded by negotiationMu_).
  std::mutex negotiationMu_;
  std::string remoteSdp_;
  bool remoteDescriptionSet_ = false;

  // Touched on events_ only.
  gst::LocalCandidates localCandidates_;

  // Reported connection state (guarded by stateMu_).
  std::mutex stateMu_;
  ConnectionState reported_ = ConnectionState::kNew;
  bool terminal_ = false;  // "closed" was reported; nothing follows it
  uint64_t disconnectedGeneration_ = 0;

  std::mutex teardownMu_;             // serialises the teardown in close() and shutdown()
  std::atomic<bool> stopped_{false};  // close() has begun stopping the pipeline
  bool released_ = false;             // shutdown() done
};

}  // namespace velmor::webrtc
