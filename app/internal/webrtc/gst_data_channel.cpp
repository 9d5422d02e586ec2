/*
 * Wraps one webrtcbin data channel. start() connects its signals; the handlers run on webrtcbin
 * threads and only post work: text, binary data and open go to a per-channel messages_ executor,
 * while close-by-peer and low-threshold callbacks go to the shared events_ executor. mu_ guards
 * the channel reference, the low-threshold callback and the lowEvents_ counter, and cv_ wakes
 * waiters on a drain, a close or a stop. localClosed_ (set by closeLocally() and detach()) and
 * stackClosed_ (set when the stack closes) make queued deliveries drop out. detach() disconnects
 * the signals, stops messages_ and drops the channel reference.
 */
#include "app/internal/webrtc/gst_data_channel.h"

#include <stop_token>

namespace velmor::webrtc {
namespace {

// Fallback wake-up for waiters in case a low-threshold signal raced with their check.
constexpr auto kFlowPoll = std::chrono::milliseconds(50);

// The property getter returns a copy that must be g_free'd; a null label becomes an empty string.
std::string channelLabel(GstWebRTCDataChannel* channel) {
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  std::string out = label ? label : "";
  g_free(label);
  return out;
}

GstWebRTCDataChannelState readyState(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state;
}

// Takes ownership of `err` and clears it. The fallback text is used when there is no error or no
// message.
Error gerror(GError* err, const char* fallback) {
  Error e{err && err->message ? err->message : fallback};
  g_clear_error(&err);
  return e;
}

}  // namespace

// The label is read once, and it also names the message executor. The constructor holds its own
// reference on the channel.
GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<SerialExecutor> events)
    : label_(channelLabel(channel)),
      events_(std::move(events)),
      messages_(std::make_shared<SerialExecutor>("dc-" + label_)),
      channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))) {}

GstDataChannel::~GstDataChannel() {
  detach();
}

// Requires the object to be owned by a shared_ptr, because shared_from_this() throws otherwise.
// Handlers are stored before any signal is connected, and the ready state is read after, so an
// open that races with the connection is still seen; openDelivered_ keeps it from being delivered
// twice. After detach(), object() is null and nothing is connected.
void GstDataChannel::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  auto self = shared_from_this();
  GstWebRTCDataChannel* ch = object();
  if (!ch) return;
  signals_.connect(ch, "on-message-string", G_CALLBACK(&GstDataChannel::onMessageString), self);
  signals_.connect(ch, "on-message-data", G_CALLBACK(&GstDataChannel::onMessageData), self);
  signals_.connect(ch, "on-open", G_CALLBACK(&GstDataChannel::onOpen), self);
  signals_.connect(ch, "on-close", G_CALLBACK(&GstDataChannel::onClose), self);
  signals_.connect(ch, "on-buffered-amount-low", G_CALLBACK(&GstDataChannel::onLowThreshold), self);
  // An announced channel may already be open by the time it is handed to us.
  switch (readyState(ch)) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      deliverOpen();
      break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      markStackClosed();
      break;
    default:
      break;
  }
  g_object_unref(ch);
}

// Returns a new reference, or null after detach(); each caller unrefs it. This lets callers use
// the channel without holding mu_ during the GStreamer call.
GstWebRTCDataChannel* GstDataChannel::object() const {
  std::lock_guard lock(mu_);
  return channel_ ? GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_.get())) : nullptr;
}

bool GstDataChannel::isOpen() const {
  // The local flags are checked first, so a closed wrapper reports closed even while the stack
  // still says open.
  if (localClosed_.load() || stackClosed_.load()) return false;
  GstWebRTCDataChannel* ch = object();
  if (!ch) return false;
  const bool open = readyState(ch) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  g_object_unref(ch);
  return open;
}

Status GstDataChannel::sendText(std::string_view text) {
  // The size is checked before the open state: 65,537 bytes fails even on an open channel.
  if (text.size() > kMaxMessageSize) {
    return Error{"message of " + std::to_string(text.size()) + " bytes exceeds the limit of 65536"};
  }
  if (!isOpen()) return Error{"data channel \"" + label_ + "\" is not open"};
  GstWebRTCDataChannel* ch = object();
  if (!ch) return Error{"data channel \"" + label_ + "\" is not open"};
  const std::string copy(text);  // the stack wants a terminated string
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_string_full(ch, copy.c_str(), &err);
  g_object_unref(ch);
  if (!ok) return gerror(err, "send failed");
  return Status::success();
}

Status GstDataChannel::sendBinary(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxMessageSize) {
    return Error{"message of " + std::to_string(bytes.size()) + " bytes exceeds the limit of 65536"};
  }
  if (!isOpen()) return Error{"data channel \"" + label_ + "\" is not open"};
  GstWebRTCDataChannel* ch = object();
  if (!ch) return Error{"data channel \"" + label_ + "\" is not open"};
  // g_bytes_new copies the data, so the span only needs to live for this call.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_data_full(ch, data, &err);
  g_bytes_unref(data);
  g_object_unref(ch);
  if (!ok) return gerror(err, "send failed");
  return Status::success();
}

uint64_t GstDataChannel::bufferedAmount() const {
  GstWebRTCDataChannel* ch = object();
  if (!ch) return 0;
  guint64 amount = 0;
  g_object_get(ch, "buffered-amount", &amount, nullptr);
  g_object_unref(ch);
  return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(uint64_t bytes) {
  GstWebRTCDataChannel* ch = object();
  if (!ch) return;
  g_object_set(ch, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
  g_object_unref(ch);
}

void GstDataChannel::onBufferedAmountLow(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  lowCallback_ = std::move(callback);
}

// The stop callback notifies while holding mu_. That way a stop request cannot land between a
// predicate check and the wait, and if stop was already requested, the callback runs here before
// the lock is taken. Each round samples lowEvents_, then releases mu_ to read the amount, because
// bufferedAmount() locks mu_ through object(). It then sleeps until a new low event arrives, the
// channel closes, stop is requested, or kFlowPoll (50 ms) passes.
bool GstDataChannel::waitForBufferedAmountAtMost(uint64_t limit, std::stop_token stop) {
  std::stop_callback wake(stop, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop.stop_requested() || localClosed_.load() || stackClosed_.load() || !channel_) return false;
    const uint64_t seen = lowEvents_;
    lock.unlock();
    const uint64_t amount = bufferedAmount();
    lock.lock();
    if (amount <= limit) return true;
    cv_.wait_for(lock, kFlowPoll, [&] {
      return lowEvents_ != seen || stop.stop_requested() || localClosed_.load() || stackClosed_.load();
    });
  }
}

bool GstDataChannel::closeLocally() {
  // Read before localClosed_ is set, because isOpen() returns false afterwards.
  const bool wasOpen = isOpen();
  {
    std::lock_guard lock(mu_);
    localClosed_.store(true);
    cv_.notify_all();
  }
  if (GstWebRTCDataChannel* ch = object()) {
    // The stack is asked to close only if it has not closed already. The return value tells
    // whether the channel was open before.
    if (!stackClosed_.load()) gst_webrtc_data_channel_close(ch);
    g_object_unref(ch);
  }
  return wasOpen;
}

// Returns at once if the stack has already closed; otherwise returns false at the deadline.
bool GstDataChannel::waitClosedByStack(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return stackClosed_.load(); });
}

// Signals are disconnected first so that no new callbacks start. The message executor is stopped
// next, and the channel and callback are cleared under mu_, so waiters wake to a null channel and
// return false.
void GstDataChannel::detach() {
  signals_.disconnectAll();
  messages_->stop();
  std::lock_guard lock(mu_);
  localClosed_.store(true);
  channel_.reset();
  lowCallback_ = nullptr;
  cv_.notify_all();
}

void GstDataChannel::deliverOpen() {
  // opened_ is set on every call, but the exchange posts the open handler at most once. The
  // handler is skipped if the channel was closed locally before it runs.
  opened_.store(true);
  if (openDelivered_.exchange(true) || !handlers_.open) return;
  messages_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->localClosed_.load()) self->handlers_.open();
  });
}

void GstDataChannel::markStackClosed() {
  {
    std::lock_guard lock(mu_);
    // The exchange makes this run once even when both start() and on-close see the closed state.
    // Waiters wake either way, but closedByPeer is not posted after a local close.
    if (stackClosed_.exchange(true)) return;
    cv_.notify_all();
  }
  if (localClosed_.load() || !handlers_.closedByPeer) return;
  events_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->localClosed_.load()) self->handlers_.closedByPeer();
  });
}

void GstDataChannel::onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto self = gst::owner<GstDataChannel>(data);
  if (!self || self->localClosed_.load() || !self->handlers_.text) return;
  // The text is copied because the signal's string is only valid during the call; a null string
  // becomes an empty message.
  self->messages_->post([weak = self->weak_from_this(), msg = std::string(text ? text : "")]() mutable {
    auto self = weak.lock();
    if (self && !self->localClosed_.load()) self->handlers_.text(std::move(msg));
  });
}

void GstDataChannel::onMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto self = gst::owner<GstDataChannel>(data);
  if (!self || self->localClosed_.load() || !self->handlers_.binary) return;
  std::vector<uint8_t> copy;
  if (bytes) {
    gsize size = 0;
    const auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    copy.assign(p, p + size);
  }
  self->messages_->post([weak = self->weak_from_this(), msg = std::move(copy)]() mutable {
    auto self = weak.lock();
    if (self && !self->localClosed_.load()) self->handlers_.binary(std::move(msg));
  });
}

void GstDataChannel::onOpen(GstWebRTCDataChannel*, gpointer data) {
  if (auto self = gst::owner<GstDataChannel>(data)) self->deliverOpen();
}

void GstDataChannel::onClose(GstWebRTCDataChannel*, gpointer data) {
  if (auto self = gst::owner<GstDataChannel>(data)) self->markStackClosed();
}

void GstDataChannel::onLowThreshold(GstWebRTCDataChannel*, gpointer data) {
  auto self = gst::owner<GstDataChannel>(data);
  if (!self) return;
  std::function<void()> callback;
  {
    std::lock_guard lock(self->mu_);
    // The counter changes even without a callback, so a waiter that sampled it before this event
    // sees a change. The callback is copied under mu_ and posted outside the lock.
    ++self->lowEvents_;
    callback = self->lowCallback_;
    self->cv_.notify_all();
  }
  if (callback) self->events_->post(std::move(callback));
}

}  // namespace velmor::webrtc
