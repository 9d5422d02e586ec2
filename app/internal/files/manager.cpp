/*
 * Runs both directions of file transfers over a channel fetched anew from `channel_` on each send.
 * An outgoing file is hashed, placed in the single `outgoing_` slot, offered, and then guarded by
 * a timer. The peer's accept starts `chunkLoop` on `tasks_`, which streams chunks under
 * backpressure and sends "done". The peer's verify, reject or cancel, a timeout, a send failure or
 * `close` ends the transfer by taking it out of the slot under `mu_`. `mu_` also guards
 * `incoming_`, `pendingLs_` and `closed_`, while `loopMu_` keeps chunk loops from overlapping.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "app/internal/files/manager.h"
#include "app/internal/files/manager_internal.h"
#include "common/cancel.h"
#include "common/files.h"
#include "common/log.h"
#include "common/random.h"

namespace velmor::filetransfer {

void Fd::reset() {
  // Setting the descriptor to -1 makes a second reset do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// "kind" and "transferID" are always present. The other keys are left out when empty or zero, so a
// progress event at 0 bytes has no "bytes".
nlohmann::ordered_json toJson(const Event& e) {
  nlohmann::ordered_json j;
  j["kind"] = e.kind;
  j["transferID"] = e.transferID;
  if (!e.name.empty()) j["name"] = e.name;
  if (e.size != 0) j["size"] = e.size;
  if (e.bytes != 0) j["bytes"] = e.bytes;
  if (!e.error.empty()) j["error"] = e.error;
  if (!e.path.empty()) j["path"] = e.path;
  return j;
}

Manager::Manager(ChannelSource channel, EventSink emit, ManagerOptions options)
    : channel_(std::move(channel)), emit_(std::move(emit)), options_(std::move(options)) {}

Manager::~Manager() {
  close();
}

// `channel_` may be empty or return nothing. Either case, or a closed channel, fails with
// `kChannelNotReady`.
Status Manager::sendCtrl(const ControlMessage& m) {
  auto ch = channel_ ? channel_() : nullptr;
  if (!ch || !ch->isOpen()) return Error{kChannelNotReady};
  return ch->sendText(encode(m));
}

Status Manager::sendChunk(std::span<const uint8_t> bytes) {
  auto ch = channel_ ? channel_() : nullptr;
  if (!ch || !ch->isOpen()) return Error{kChannelNotReady};
  return ch->sendBinary(bytes);
}

void Manager::emit(const Event& e) {
  if (emit_) emit_(kFileEventName, toJson(e));
}

// A zero interval reports every call. The first call reports because `last` still holds its zero
// time point, and a final call always reports. For example, with 250 ms and chunks at 0, 100, 200
// and 300 ms, reports go out at 0 and 300, and the calls at 100 and 200 only set `pending`.
bool Manager::progressDue(Progress& p, bool last) {
  if (options_.progressInterval.count() == 0) return true;
  const auto now = options_.now ? options_.now() : std::chrono::steady_clock::now();
  if (!last && p.last.time_since_epoch().count() != 0 && now - p.last < options_.progressInterval) {
    p.pending = true;
    return false;
  }
  p.last = now;
  p.pending = false;
  return true;
}

namespace {

Error errnoError(std::string_view step, std::string_view op, const std::filesystem::path& p, int err) {
  return Error{std::string(step) + ": " + files::errnoText(op, p, err)};
}

}  // namespace

// The whole file is hashed before the offer, because the offer carries the size and digest. The
// file is then rewound so `chunkLoop` reads it from the start. The slot is claimed only after
// hashing, so a call made while another transfer is running still reads the file before failing
// with `kBusy`.
Result<std::string> Manager::sendFile(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errnoError("open", "open", file, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", "stat", file, errno);
  Sha256 hash;
  std::vector<uint8_t> buf(kChunkSize);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("hash", "read", file, errno);
    if (n == 0) break;
    hash.update(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return errnoError("seek", "seek", file, errno);

  auto t = std::make_shared<Outgoing>();
  t->id = uuid4();
  t->name = file.filename().string();
  t->size = st.st_size;
  t->sha256 = hash.finishHex();
  t->file = std::move(fd);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error{kSessionEnded};
    if (outgoing_) return Error{kBusy};
    outgoing_ = t;
  }
  { std::lock_guard previousLoopGone(loopMu_); }
  ControlMessage offer{
      .type = std::string(kOffer), .id = t->id, .name = t->name, .size = t->size, .sha256 = t->sha256};
  if (auto sent = sendCtrl(offer); !sent) {
    std::lock_guard lock(mu_);
    // The slot is cleared only if it still holds this transfer.
    if (outgoing_ == t) outgoing_.reset();
    return sent.error();
  }
  startOfferTimer(t);
  return t->id;
}

// The timer holds a weak pointer, so it does not keep the transfer alive. It ends the transfer
// only while it is still in the slot and still offered, which leaves an accepted transfer
// untouched. `options_.schedule`, when set, replaces the sleeping task.
void Manager::startOfferTimer(const std::shared_ptr<Outgoing>& t) {
  std::weak_ptr<Outgoing> weak = t;
  auto expire = [this, weak] {
    auto t = weak.lock();
    if (!t) return;
    {
      std::lock_guard lock(mu_);
      if (outgoing_ != t || t->state != Outgoing::State::kOffered) return;
      outgoing_.reset();
    }
    emit({.kind = "error", .transferID = t->id, .error = kOfferTimedOut});
  };
  if (options_.schedule) {
    options_.schedule(options_.offerTimeout, std::move(expire));
    return;
  }
  const auto delay = options_.offerTimeout;
  tasks_.spawn([delay, expire = std::move(expire)](std::stop_token st) {
    if (sleepFor(st, delay)) expire();
  });
}

// The caller holds `mu_`. An id that does not match returns null. A match also stops the transfer,
// so its chunk loop ends at its next check or wait.
std::shared_ptr<Manager::Outgoing> Manager::takeOutgoingLocked(const std::string& id) {
  if (!outgoing_ || outgoing_->id != id) return nullptr;
  auto t = std::move(outgoing_);
  t->stop.request_stop();
  return t;
}

// An accept for another id, or a second accept, is ignored. Because the state becomes `kSending`
// under `mu_`, the offer timer no longer expires it.
void Manager::onAccept(const ControlMessage& m) {
  std::shared_ptr<Outgoing> t;
  {
    std::lock_guard lock(mu_);
    if (!outgoing_ || outgoing_->id != m.id || outgoing_->state != Outgoing::State::kOffered) return;
    t = outgoing_;
    t->state = Outgoing::State::kSending;
  }
  emit({.kind = "accepted", .transferID = t->id, .name = t->name, .size = t->size});
  tasks_.spawn([this, t](std::stop_token st) { chunkLoop(t, st); });
}

void Manager::onReject(const ControlMessage& m) {
  {
    std::lock_guard lock(mu_);
    (void)takeOutgoingLocked(m.id);
  }
  // This event is emitted whether or not the id matched the current offer.
  emit({.kind = "rejected", .transferID = m.id, .error = m.reason});
}

void Manager::onVerify(const ControlMessage& m) {
  {
    std::lock_guard lock(mu_);
    (void)takeOutgoingLocked(m.id);
  }
  // Encoded messages omit a false "ok", so a verify without it counts as a mismatch.
  if (m.ok) {
    emit({.kind = "done", .transferID = m.id});
  } else {
    emit({.kind = "error", .transferID = m.id, .error = kReceiverShaMismatch});
  }
}

// Used by the chunk loop for channel failures. The transfer's stop source is not touched here.
void Manager::failOutgoing(const std::shared_ptr<Outgoing>& t, const std::string& error) {
  {
    std::lock_guard lock(mu_);
    if (outgoing_ != t) return;  // whoever emptied the slot has reported the end
    outgoing_.reset();
  }
  emit({.kind = "error", .transferID = t->id, .error = error});
}

// Holds `loopMu_` for the whole run. A stop of `tasks_` is forwarded to the transfer's own stop
// source, so a single token covers both the group and the transfer.
void Manager::chunkLoop(const std::shared_ptr<Outgoing>& t, std::stop_token st) {
  std::lock_guard running(loopMu_);
  std::stop_callback stopWithGroup(st, [t] { t->stop.request_stop(); });
  const std::stop_token stop = t->stop.get_token();
  if (auto ch = channel_ ? channel_() : nullptr) ch->setBufferedAmountLowThreshold(options_.lowThreshold);
  auto progress = [&](bool last) {
    if (progressDue(t->progress, last))
      emit({.kind = "progress", .transferID = t->id, .size = t->size, .bytes = t->offset});
  };
  std::vector<uint8_t> buf(kChunkSize);
  for (;;) {
    if (stop.stop_requested()) return;
    auto ch = channel_ ? channel_() : nullptr;
    // Waits until the channel's buffer is at or below `highWater`. When the wait ends because of a
    // stop, the loop returns quietly, since whoever stopped it reports the end.
    if (!ch || !ch->waitForBufferedAmountAtMost(options_.highWater, stop)) {
      if (stop.stop_requested()) return;
      log::debug("filetransfer: send chunk", {{"err", kChannelNotReady}});
      failOutgoing(t, std::string("send chunk: ") + kChannelNotReady);
      return;
    }
    const ssize_t n = ::read(t->file.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The receiver's digest then fails, so both sides end in "error".
      log::debug("filetransfer: read file", {{"err", files::errnoText("read", t->name, errno)}});
      break;
    }
    if (n == 0) break;
    // The channel may keep what it is given, so each chunk gets its own buffer.
    const std::vector<uint8_t> chunk(buf.begin(), buf.begin() + n);
    if (auto sent = sendChunk(chunk); !sent) {
      if (stop.stop_requested()) return;
      log::debug("filetransfer: send chunk", {{"err", sent.errorText()}});
      failOutgoing(t, "send chunk: " + sent.errorText());
      return;
    }
    // `offset` counts the bytes handed to the channel.
    t->offset += n;
    progress(false);
  }
  t->file.reset();
  // The last report is sent only when an earlier one was skipped, so the final byte count always
  // reaches the UI.
  if (t->progress.pending) progress(true);
  {
    std::lock_guard lock(mu_);
    // A transfer already taken out of the slot sends no "done".
    if (outgoing_ != t) return;
    t->state = Outgoing::State::kAwaitingVerify;
  }
  if (auto sent = sendCtrl({.type = std::string(kDone), .id = t->id}); !sent)
    failOutgoing(t, "send done: " + sent.errorText());
}

// Any matching incoming transfer is taken out of its slot. "reject" is sent even when no transfer
// matched, and no event is emitted here.
Status Manager::rejectFile(const std::string& id) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    in = takeIncomingLocked(id);
  }
  return sendCtrl({.type = std::string(kReject), .id = id});
}

// The outgoing slot is checked first, then the incoming one. "cancel" is sent either way, and no
// event is emitted.
Status Manager::cancelTransfer(const std::string& id) {
  std::shared_ptr<Outgoing> out;
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    out = takeOutgoingLocked(id);
    if (!out) in = takeIncomingLocked(id);
  }
  return sendCtrl({.type = std::string(kCancel), .id = id});
}

Status Manager::requestRemoteFile(const std::string& path) {
  return sendCtrl({.type = std::string(kPull), .path = path});
}

// Blocks the caller. The wait is registered before "ls" is sent, so a quick answer finds it.
// `Unregister` removes it on every return path. If both an answer and the end of the session are
// present, the answer wins.
Result<DirListing> Manager::requestRemoteDir(const std::string& path) {
  const std::string reqID = uuid4();
  auto wait = std::make_shared<ListWait>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error{kSessionEnded};
    pendingLs_[reqID] = wait;
  }
  struct Unregister {
    Manager* self;
    const std::string& reqID;
    ~Unregister() {
      std::lock_guard lock(self->mu_);
      self->pendingLs_.erase(reqID);
    }
  } unregister{this, reqID};
  if (auto sent = sendCtrl({.type = std::string(kLs), .reqID = reqID, .path = path}); !sent)
    return sent.error();
  std::unique_lock lock(wait->mu);
  wait->cv.wait_for(lock, options_.listTimeout, [&] { return wait->answer.has_value() || wait->ended; });
  if (wait->answer) return std::move(*wait->answer);
  if (wait->ended) return Error{kSessionEnded};
  return Error{kListTimedOut};
}

void Manager::handleMessage(std::span<const uint8_t> bytes, bool isControl) {
  if (isControl) {
    handleControl(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else {
    handleChunk(bytes);
  }
}

// A message that fails to decode is dropped after a debug log. A message of an unknown type is
// ignored.
void Manager::handleControl(std::string_view text) {
  auto m = decodeFileControl(text);
  if (!m) {
    log::debug("filetransfer: bad ctrl msg", {{"err", m.errorText()}});
    return;
  }
  const std::string& type = m->type;
  if (type == kOffer)
    onOffer(*m);
  else if (type == kAccept)
    onAccept(*m);
  else if (type == kReject)
    onReject(*m);
  else if (type == kCancel)
    onCancel(*m);
  else if (type == kDone)
    onDone(*m);
  else if (type == kVerify)
    onVerify(*m);
  else if (type == kPull)
    onPull(*m);
  else if (type == kLs)
    onList(*m);
  else if (type == kLsResult)
    onListResult(std::move(*m));
}

// Runs only once, guarded by `closed_`; later `sendFile` and `requestRemoteDir` calls fail with
// `kSessionEnded`. Slots and waits are taken under `mu_`, but the waiters are woken and the events
// emitted after it is released, so no event sink runs while `mu_` is held. The background tasks
// are stopped last.
void Manager::close() {
  std::shared_ptr<Outgoing> out;
  std::shared_ptr<Incoming> in;
  std::vector<std::shared_ptr<ListWait>> waits;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    out = std::move(outgoing_);
    in = std::move(incoming_);
    for (auto& [id, w] : pendingLs_) waits.push_back(w);
  }
  for (auto& w : waits) {
    std::lock_guard lock(w->mu);
    w->ended = true;
    w->cv.notify_all();
  }
  if (out) {
    out->stop.request_stop();
    emit({.kind = "error", .transferID = out->id, .error = kSessionEnded});
  }
  if (in) {
    {
      std::lock_guard lock(in->mu);
      in->file.reset();
    }
    emit({.kind = "error", .transferID = in->id, .error = kSessionEnded});
  }
  tasks_.stop();
}

}  // namespace velmor::filetransfer
