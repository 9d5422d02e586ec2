// One session's file transfers over its "files" data channel: at most one file going out and one
// coming in at a time, each checked against the SHA-256 its sender announced, plus listings and
// pulls between the two devices. Text messages on the channel are control messages
// (file_control.h); binary messages are the raw bytes of the file being received, in order.
//
// Threads: every public method may be called from any thread. handleMessage() is meant for the
// channel's delivery thread (one message at a time, in order). The chunk loop, offer timers and
// pulls run on threads the Manager owns; close() and the destructor join them. Events reach the
// sink from the delivery thread, those threads and the calling thread, never under a lock.
//
// Received files are written under a temporary name beside their destination and take their real
// name only once the digest matched; they never replace an existing file. Nothing here deletes a
// file: a transfer that fails leaves its partial temporary file behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/files/file_control.h"
#include "app/internal/webrtc/data_channel.h"
#include "common/result.h"
#include "common/task_group.h"

namespace velmor::filetransfer {

inline constexpr size_t kChunkSize = 16384;
inline constexpr const char* kFileEventName = "file:event";

// Error texts reported as events.
inline constexpr const char* kShaMismatch = "sha256 mismatch";
inline constexpr const char* kReceiverShaMismatch = "receiver: sha256 mismatch";
inline constexpr const char* kOfferTimedOut = "offer timed out: no response";
inline constexpr const char* kSessionEnded = "session ended";
inline constexpr const char* kReplaced = "replaced by a newer offer";
// Error texts returned to callers.
inline constexpr const char* kBusy = "a transfer is already in progress";
inline constexpr const char* kNoSuchIncoming = "no such incoming transfer";
inline constexpr const char* kListTimedOut = "directory listing timed out";
inline constexpr const char* kChannelNotReady = "files channel not ready";

// What the sink receives, as the payload of kFileEventName. `kind` is one of "incoming",
// "accepted", "rejected", "progress", "done", "error", "canceled".
struct Event {
  std::string kind;
  std::string transferID;
  std::string name;
  int64_t size = 0;
  int64_t bytes = 0;
  std::string error;
  std::string path;  // receiver's "done": where the file now is

  bool operator==(const Event&) const = default;
};
// `kind` and `transferID` always; the others only when set.
nlohmann::ordered_json toJson(const Event& e);

// UI events leave through this; it may be called from any thread.
using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;
// The session's "files" channel, or null while there is none.
using ChannelSource = std::function<std::shared_ptr<webrtc::DataChannel>()>;
// Runs `fn` once after `delay` on some thread; it must not run it after the Manager is destroyed.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

struct DirListing {
  std::vector<FileEntry> entries;
  bool partial = false;  // the peer cut the listing to fit one message
};

struct ManagerOptions {
  // An offer nobody answers is withdrawn after this.
  std::chrono::milliseconds offerTimeout{30000};
  // requestRemoteDir gives up after this.
  std::chrono::milliseconds listTimeout{10000};
  // At most one "progress" event per transfer in this interval, the last one always; zero sends
  // one per chunk.
  std::chrono::milliseconds progressInterval{50};
  // The chunk loop waits while the channel holds more than highWater bytes and wakes when the
  // channel signals it fell below lowThreshold.
  uint64_t highWater = webrtc::kBulkHighWater;
  uint64_t lowThreshold = webrtc::kBulkLowThreshold;
  // The folder whose contents the peer may list and pull ("ls" and "pull" take paths relative to
  // it). Empty: the peer's listing and pull requests go unanswered.
  std::filesystem::path sharedRoot;
  // Offer timers; empty: threads of the Manager.
  Scheduler schedule;
  // The clock of progress coalescing; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Tests only: flips one bit of the first received chunk before it is written and hashed, so
  // that the transfer fails verification.
  bool corruptFirstReceivedChunk = false;
};

class Manager {
 public:
  Manager(ChannelSource channel, EventSink emit, ManagerOptions options = {});
  ~Manager();  // close()
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Offers a local file to the peer; returns the transfer id. The file is hashed in full first.
  // Errors: "open: …", "stat: …", "hash: …", "seek: …", kBusy, the channel's send error.
  Result<std::string> sendFile(const std::filesystem::path& file);
  // Accepts the offer `id` into `destination`: a file path, or an existing folder to receive the
  // offered name in. Returns the path the file will have once verified (the first free name).
  // Errors: kNoSuchIncoming, "create: …", the channel's send error (the transfer then stays accepted).
  Result<std::filesystem::path> acceptFile(const std::string& id, const std::filesystem::path& destination);
  // Declines the offer `id`; a file already being received is left as written under its
  // temporary name. "reject" is sent whether or not `id` is known.
  Status rejectFile(const std::string& id);
  // Stops the transfer `id` in either direction: the file going out stops at its next chunk, the
  // file coming in is closed and left under its temporary name. The peer is told with "cancel"
  // and reports "canceled"; no event here.
  Status cancelTransfer(const std::string& id);
  // Asks the peer to offer its file at `path`. Nothing comes back if it cannot.
  Status requestRemoteFile(const std::string& path);
  // Asks the peer for a listing of its folder `path` ("" for its shared folder) and waits up to
  // listTimeout. A folder the peer cannot read gives an empty list. Errors: kListTimedOut,
  // kSessionEnded, the channel's send error.
  Result<DirListing> requestRemoteDir(const std::string& path);

  // Everything received on the channel: text as control messages, binary as file bytes.
  void handleMessage(std::span<const uint8_t> bytes, bool isControl);
  void handleControl(std::string_view text);
  void handleChunk(std::span<const uint8_t> bytes);

  // The session ended: transfers in flight end with an "error" event (kSessionEnded), waiting
  // listings fail, and every thread of the Manager is joined. Later calls fail. Idempotent.
  void close();

 private:
  struct Outgoing;
  struct Incoming;
  struct Progress;
  struct ListWait;

  Status sendCtrl(const ControlMessage& m);
  Status sendChunk(std::span<const uint8_t> bytes);
  void emit(const Event& e);
  bool progressDue(Progress& p, bool last);

  // Sender side (manager.cpp).
  void startOfferTimer(const std::shared_ptr<Outgoing>& t);
  void onAccept(const ControlMessage& m);
  void onReject(const ControlMessage& m);
  void onVerify(const ControlMessage& m);
  void chunkLoop(const std::shared_ptr<Outgoing>& t, std::stop_token st);
  void failOutgoing(const std::shared_ptr<Outgoing>& t, const std::string& error);
  std::shared_ptr<Outgoing> takeOutgoingLocked(const std::string& id);

  // Receiver side and peer requests (manager_receive.cpp).
  void onOffer(const ControlMessage& m);
  void onCancel(const ControlMessage& m);
  void onDone(const ControlMessage& m);
  void onList(const ControlMessage& m);
  void onListResult(ControlMessage m);
  void onPull(const ControlMessage& m);
  std::shared_ptr<Incoming> takeIncomingLocked(const std::string& id);

  const ChannelSource channel_;
  const EventSink emit_;
  const ManagerOptions options_;

  std::mutex mu_;  // the slots, the waiting listings, closed_; never held across a send or an event
  bool closed_ = false;
  std::shared_ptr<Outgoing> outgoing_;
  std::shared_ptr<Incoming> incoming_;
  std::map<std::string, std::shared_ptr<ListWait>, std::less<>> pendingLs_;

  // Held by a chunk loop for its whole run. Chunks carry no transfer id, so a stopped loop must be
  // gone before the next offer: a late chunk of it would land in the next accepted file.
  std::mutex loopMu_;

  TaskGroup tasks_;  // last: joined before the members above go
};

}  // namespace velmor::filetransfer
