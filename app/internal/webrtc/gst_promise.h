// Waiting for webrtcbin's promise replies with a time limit, and with a way for close() to cut the
// wait short. Private to this component.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <mutex>
#include <set>

#include "common/result.h"

namespace velmor::webrtc::gst {

// Promises that are being waited for, so that close() can interrupt them: a stopped webrtcbin
// never answers them.
class PromiseSet {
 public:
  void add(GstPromise* p);
  void remove(GstPromise* p);
  // Interrupts every pending promise and every later one.
  void interruptAll();

 private:
  std::mutex mu_;
  std::set<GstPromise*> pending_;
  bool interrupted_ = false;
};

// A promise to pass to a webrtcbin action signal.
class PendingReply {
 public:
  explicit PendingReply(PromiseSet& set);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  GstPromise* promise() const { return promise_; }
  // Waits for the reply. Fails on timeout, interruption, or an "error" field in the reply; on
  // success the reply (owned by the promise) is returned, possibly null for replies without data.
  Result<const GstStructure*> wait(std::chrono::milliseconds timeout);

 private:
  struct Waiter;
  PromiseSet& set_;
  GstPromise* promise_;
  Waiter* waiter_;
};

}  // namespace velmor::webrtc::gst
