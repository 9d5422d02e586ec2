// The channel set: creation by each role, announcement handling, message routing and sending.
#include "app/internal/webrtc/peer_core.h"

namespace velmor::webrtc {

// Asks webrtcbin for an ordered channel and wraps it. Fails once close() has begun. Registers the
// wrapper in all_ so that close() and shutdown() reach it.
Result<std::shared_ptr<GstDataChannel>> Peer::Core::createChannel(std::string_view label) {
  if (isClosing()) return Error{"peer connection closed"};
  // Reliable and ordered, negotiated in band, ids chosen by the stack.
  GstStructure* opts =
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", std::string(label).c_str(), opts, &raw);
  gst_structure_free(opts);
  if (!raw) return Error{"webrtcbin refused to create the channel"};
  auto ch = std::make_shared<GstDataChannel>(raw, events_);
  // The wrapper took its own reference, so the one the action signal handed back is dropped here.
  g_object_unref(raw);
  std::unique_lock lock(mu_);
  all_.push_back(ch);
  return ch;
}

// Builds the handlers for one label. Each looks up the Peer's current callback at delivery time
// through live, which yields null once the Core is gone or closing. Messages that arrive after
// close() begins are therefore dropped.
void Peer::Core::wireChannel(const std::shared_ptr<GstDataChannel>& ch, std::string_view label,
                             bool withOpenCallback) {
  // Callbacks are read when a message arrives (the session sets them before negotiating) and copied,
  // because a callback may destroy the Peer that holds it.
  std::weak_ptr<Core> weak = weak_from_this();
  auto live = [weak]() -> std::shared_ptr<Core> {
    auto self = weak.lock();
    return self && !self->isClosing() ? self : nullptr;
  };
  GstDataChannel::Handlers h;
  // Unlike the message handlers, this one does not test isClosing; it only needs the Core to still
  // exist.
  h.closedByPeer = [weak] {
    if (auto self = weak.lock()) self->checkPeerClosedChannels();
  };
  if (label == kInputLabel) {
    h.text = [live](std::string msg) {
      if (auto self = live()) {
        if (auto cb = self->owner_->handlers_.onInputEvent) cb(std::move(msg));
      }
    };
    // Binary input is passed on as a string of the same bytes.
    h.binary = [live](std::vector<uint8_t> msg) {
      if (auto self = live()) {
        if (auto cb = self->owner_->handlers_.onInputEvent) cb(std::string(msg.begin(), msg.end()));
      }
    };
  } else if (label == kChatLabel || label == kControlLabel) {
    // Chat and control share one deliverer that differs only in the callback it picks; binary
    // messages become strings byte for byte.
    const bool chat = label == kChatLabel;
    auto deliver = [live, chat](std::string msg) {
      if (auto self = live()) {
        if (auto cb = chat ? self->owner_->handlers_.onChatMessage : self->owner_->handlers_.onControlMessage)
          cb(std::move(msg));
      }
    };
    h.text = deliver;
    h.binary = [deliver](std::vector<uint8_t> msg) { deliver(std::string(msg.begin(), msg.end())); };
  } else if (label == kFilesLabel) {
    h.text = [live](std::string msg) {
      if (auto self = live()) {
        if (auto cb = self->owner_->handlers_.onFileControl) cb(std::move(msg));
      }
    };
    h.binary = [live](std::vector<uint8_t> msg) {
      if (auto self = live()) {
        if (auto cb = self->owner_->handlers_.onFileChunk) cb(std::move(msg));
      }
    };
  }
  // Set before start(), so the threshold is in place before any handler is installed.
  if (label == kFilesLabel) ch->setBufferedAmountLowThreshold(kBulkLowThreshold);
  // Only control passes withOpenCallback, both from setup and from announcements, so onControlOpen
  // concerns control alone.
  if (withOpenCallback) {
    h.open = [live] {
      if (auto self = live()) {
        if (auto cb = self->owner_->handlers_.onControlOpen) cb();
      }
    };
  }
  ch->start(std::move(h));
}

Status Peer::Core::agentSetup() {
  // The role is stored first because onDataChannel ignores announcements while the role is kNone;
  // this lets it accept the operator's input channel.
  role_.store(Role::kAgent);
  struct Step {
    std::string_view label;
    const char* failure;
    // Member pointer naming the slot this step fills.
    std::shared_ptr<GstDataChannel> Core::*slot;
  };
  for (const Step& step : {Step{kChatLabel, "create chat channel", &Core::chat_},
                           Step{kFilesLabel, "create files channel", &Core::files_},
                           Step{kControlLabel, "create control channel", &Core::control_}}) {
    auto ch = createChannel(step.label);
    // A failure leaves the channels made by earlier steps in all_ and in their slots, where
    // close() still finds them.
    if (!ch) return wrap(step.failure, ch.error());
    wireChannel(*ch, step.label, step.label == kControlLabel);
    std::unique_lock lock(mu_);
    // Published only after wiring, so until then send() finds a null slot and reports not ready.
    this->*step.slot = *ch;
  }
  return Status::success();
}

Result<std::shared_ptr<DataChannel>> Peer::Core::operatorSetup() {
  role_.store(Role::kOperator);
  auto ch = createChannel(kInputLabel);
  if (!ch) return wrap("create input channel", ch.error());
  // The operator only sends on "input"; its handlers only watch for the peer closing it.
  GstDataChannel::Handlers h;
  h.closedByPeer = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->checkPeerClosedChannels();
  };
  (*ch)->start(std::move(h));
  std::unique_lock lock(mu_);
  input_ = *ch;
  // Returned as a DataChannel; the same object stays in input_.
  return std::shared_ptr<DataChannel>(*ch);
}

void Peer::Core::onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  // Runs on a webrtcbin thread for each channel the peer announces; nothing happens without a
  // live, non-closing Core.
  auto self = gst::owner<Core>(data);
  if (!self || self->isClosing()) return;
  gchar* rawLabel = nullptr;
  // The label copy from g_object_get is owned here and freed just below.
  g_object_get(channel, "label", &rawLabel, nullptr);
  const std::string label = rawLabel ? rawLabel : "";
  g_free(rawLabel);

  std::shared_ptr<GstDataChannel> Core::*slot = nullptr;
  switch (self->role_.load()) {
    case Role::kAgent:
      if (label == kInputLabel) slot = &Core::input_;
      break;
    case Role::kOperator:
      if (label == kChatLabel) slot = &Core::chat_;
      if (label == kFilesLabel) slot = &Core::files_;
      if (label == kControlLabel) slot = &Core::control_;
      break;
    case Role::kNone:
      break;
  }
  if (!slot) return;  // other labels, and announcements before setup, are ignored

  // Wraps the announced channel with its own reference; the callback's argument is not kept.
  auto ch = std::make_shared<GstDataChannel>(channel, self->events_);
  {
    // Registered and published under one exclusive lock, so readers see both or neither.
    std::unique_lock lock(self->mu_);
    self->all_.push_back(ch);
    (*self).*slot = ch;
  }
  // The operator learns that control is open too: a locked agent waits for its password there.
  self->wireChannel(ch, label, label == kControlLabel);
}

// Returns a copy so callers can close or detach channels without holding mu_.
std::vector<std::shared_ptr<GstDataChannel>> Peer::Core::allChannels() const {
  std::shared_lock lock(mu_);
  return all_;
}

std::shared_ptr<DataChannel> Peer::Core::channel(std::string_view label) const {
  std::shared_lock lock(mu_);
  if (label == kChatLabel) return chat_;
  if (label == kFilesLabel) return files_;
  if (label == kControlLabel) return control_;
  if (label == kInputLabel) return input_;
  return nullptr;
}

namespace {
// For example, "files channel not ready".
Error notReady(std::string_view label) {
  return Error{std::string(label) + " channel not ready"};
}
}  // namespace

Status Peer::Core::send(std::string_view label, std::string_view text) {
  std::shared_ptr<GstDataChannel> ch;
  {
    std::shared_lock lock(mu_);
    // Any label other than chat or files selects control.
    ch = label == kChatLabel ? chat_ : label == kFilesLabel ? files_ : control_;
  }
  // A channel that exists but is no longer open, for example after closeLocally, also reports not
  // ready.
  if (!ch || !ch->isOpen()) return notReady(label);
  return ch->sendText(text);
}

Status Peer::Core::sendBinary(std::string_view label, std::span<const uint8_t> bytes) {
  std::shared_ptr<GstDataChannel> ch;
  {
    std::shared_lock lock(mu_);
    // Always the files channel; the label only shapes the error text.
    ch = files_;
  }
  if (!ch || !ch->isOpen()) return notReady(label);
  return ch->sendBinary(bytes);
}

}  // namespace velmor::webrtc
