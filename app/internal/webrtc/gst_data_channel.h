// DataChannel over webrtcbin's GstWebRTCDataChannel. Private to this component.
//
// The stack emits messages and state changes on its streaming threads; this class copies what it
// needs there and runs our handlers on the channel's own executor. webrtcbin keeps reporting a
// channel as open after its pipeline has stopped, so the local close is tracked here.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/internal/gst/object_ref.h"
#include "app/internal/gst/signal_set.h"
#include "app/internal/webrtc/data_channel.h"
#include "common/serial_executor.h"

namespace velmor::webrtc {

class GstDataChannel final : public DataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  struct Handlers {
    std::function<void(std::string)> text;
    std::function<void(std::vector<uint8_t>)> binary;
    std::function<void()> open;  // at most once
    // The stack closed the channel while it was not closed locally (the peer closed it or the
    // association ended). Runs on the connection-event executor.
    std::function<void()> closedByPeer;
  };

  // Takes its own reference on `channel`. `events` runs the low-buffer callbacks and closedByPeer.
  GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<SerialExecutor> events);
  ~GstDataChannel() override;

  // Installs the handlers and connects to the stack's signals. Call once.
  void start(Handlers handlers);
  // From now on the channel is not open and no handler runs; asks the stack to close it, which
  // tells the peer. Returns whether the channel was open, i.e. whether an acknowledgement is due.
  bool closeLocally();
  // Waits until the stack reports the channel closed or the deadline passes.
  bool waitClosedByStack(std::chrono::steady_clock::time_point deadline);
  // Cuts the signal handlers, stops the message executor and drops the stack object. Call after the
  // pipeline has stopped.
  void detach();
  bool wasOpened() const { return opened_.load(); }
  bool closedByStack() const { return stackClosed_.load(); }

  const std::string& label() const override { return label_; }
  bool isOpen() const override;
  Status sendText(std::string_view text) override;
  Status sendBinary(std::span<const uint8_t> bytes) override;
  uint64_t bufferedAmount() const override;
  void setBufferedAmountLowThreshold(uint64_t bytes) override;
  void onBufferedAmountLow(std::function<void()> callback) override;
  bool waitForBufferedAmountAtMost(uint64_t limit, std::stop_token stop) override;

 private:
  static void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data);
  static void onMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data);
  static void onOpen(GstWebRTCDataChannel*, gpointer data);
  static void onClose(GstWebRTCDataChannel*, gpointer data);
  static void onLowThreshold(GstWebRTCDataChannel*, gpointer data);

  void deliverOpen();
  void markStackClosed();
  GstWebRTCDataChannel* object() const;  // null once detached

  std::string label_;
  std::shared_ptr<SerialExecutor> events_;
  std::shared_ptr<SerialExecutor> messages_;
  Handlers handlers_;
  gst::SignalSet signals_;

  mutable std::mutex mu_;       // guards channel_, lowCallback_ and the condition below
  std::condition_variable cv_;  // stack closed, buffered amount low, local close
  gst::Ref<GstWebRTCDataChannel> channel_;
  std::function<void()> lowCallback_;
  uint64_t lowEvents_ = 0;

  std::atomic<bool> localClosed_{false};
  std::atomic<bool> stackClosed_{false};
  std::atomic<bool> opened_{false};
  std::atomic<bool> openDelivered_{false};
};

}  // namespace velmor::webrtc
