// Waiting for webrtcbin's promise replies with a time limit, and with a way for the owner's stop or
// close to cut every wait short: a stopped webrtcbin never answers.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/result.h"

namespace velmor::gst {

class PromiseSet {
 public:
  // `interruptedText` is the error a wait ends with once interruptAll() was called.
  explicit PromiseSet(std::string interruptedText) : interruptedText_(std::move(interruptedText)) {}

  void add(GstPromise* p);
  void remove(GstPromise* p);
  // Interrupts every pending promise and every later one.
  void interruptAll();
  const std::string& interruptedText() const { return interruptedText_; }

 private:
  const std::string interruptedText_;
  std::mutex mu_;
  std::set<GstPromise*> pending_;
  bool interrupted_ = false;
};

// One promise passed to an action signal of webrtcbin, and the wait for its reply.
class Reply {
 public:
  explicit Reply(PromiseSet& set);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  GstPromise* promise() const { return promise_; }
  // The reply (owned by the promise; null for replies without data), or an error on time-out,
  // interruption or an "error" field in the reply.
  Result<const GstStructure*> wait(std::chrono::milliseconds timeout);

 private:
  struct Waiter;
  PromiseSet& set_;
  std::shared_ptr<Waiter> waiter_;
  GstPromise* promise_;
};

}  // namespace velmor::gst
