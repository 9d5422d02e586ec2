// The receiving half of the Manager, and its answers to the peer's listing and pull requests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "app/internal/files/local_files.h"
#include "app/internal/files/manager.h"
#include "app/internal/files/manager_internal.h"
#include "common/files.h"
#include "common/log.h"

namespace velmor::filetransfer {

namespace fs = std::filesystem;

std::shared_ptr<Manager::Incoming> Manager::takeIncomingLocked(const std::string& id) {
  if (!incoming_ || incoming_->id != id) return nullptr;
  return std::move(incoming_);
}

void Manager::onOffer(const ControlMessage& m) {
  auto in = std::make_shared<Incoming>();
  in->id = m.id;
  in->name = baseName(m.name);
  in->size = m.size;
  in->sha256 = m.sha256;
  in->corruptNext = options_.corruptFirstReceivedChunk;
  std::shared_ptr<Incoming> replaced;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    replaced = std::exchange(incoming_, in);
  }
  if (replaced) {
    {
      std::lock_guard lock(replaced->mu);
      replaced->file.reset();
    }
    emit({.kind = "error", .transferID = replaced->id, .error = kReplaced});
  }
  emit({.kind = "incoming", .transferID = in->id, .name = in->name, .size = in->size});
}

namespace {

// Where an accepted file goes: a folder takes the offered name.
Result<fs::path> destinationFile(const fs::path& destination, const std::string& offeredName) {
  std::error_code ec;
  if (!fs::is_directory(destination, ec)) return destination;
  if (offeredName.empty()) return Error{"create: the offer carries no usable file name"};
  return destination / offeredName;
}

}  // namespace

Result<fs::path> Manager::acceptFile(const std::string& id, const fs::path& destination) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    if (incoming_ && incoming_->id == id) in = incoming_;
  }
  if (!in) return Error{kNoSuchIncoming};
  auto target = destinationFile(destination, in->name);
  if (!target) return target.error();
  auto free = firstFreeName(*target);
  if (!free) return wrap("create", free.error());
  // Unique per transfer, beside the destination so that the final rename stays on one file system.
  const fs::path temp = free->parent_path() / (free->filename().string() + "." + id.substr(0, 8) + ".part");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Error{"create: " + files::errnoText("open", temp, errno)};
  {
    std::lock_guard lock(mu_);
    if (incoming_ != in) return Error{kNoSuchIncoming};  // replaced or cancelled meanwhile
    std::lock_guard fileLock(in->mu);
    if (in->accepted) return Error{"create: the transfer is already accepted"};
    in->file = std::move(fd);
    in->accepted = true;
    in->temp = temp;
    in->target = *target;
    in->chosen = *free;
  }
  if (auto sent = sendCtrl({.type = std::string(kAccept), .id = id}); !sent) return sent.error();
  return *free;
}

namespace {

bool writeAll(int fd, std::span<const uint8_t> bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void Manager::handleChunk(std::span<const uint8_t> bytes) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    in = incoming_;
  }
  if (!in || bytes.empty()) return;
  Event progress;
  {
    std::lock_guard lock(in->mu);
    if (!in->accepted || !in->file) return;  // not accepted yet, or ended: dropped
    std::vector<uint8_t> flipped;
    if (in->corruptNext) {
      in->corruptNext = false;
      flipped.assign(bytes.begin(), bytes.end());
      flipped[flipped.size() / 2] ^= 0x01;
      bytes = flipped;
    }
    int err = 0;
    if (!writeAll(in->file.get(), bytes, err)) {
      // Not hashed and not counted: the digest will not match and both sides see "error".
      log::debug("filetransfer: write chunk", {{"err", files::errnoText("write", in->temp, err)}});
      return;
    }
    in->hash.update(bytes);
    in->offset += static_cast<int64_t>(bytes.size());
    if (!progressDue(in->progress, in->offset >= in->size)) return;
    progress = {.kind = "progress", .transferID = in->id, .size = in->size, .bytes = in->offset};
  }
  emit(progress);
}

void Manager::onCancel(const ControlMessage& m) {
  std::shared_ptr<Incoming> in;
  std::shared_ptr<Outgoing> out;
  {
    std::lock_guard lock(mu_);
    in = takeIncomingLocked(m.id);
    // The receiver of our file gave up on it: our chunk loop stops at its next chunk.
    if (!in) out = takeOutgoingLocked(m.id);
  }
  if (in) {
    std::lock_guard lock(in->mu);
    in->file.reset();
  }
  emit({.kind = "canceled", .transferID = m.id});
}

void Manager::onDone(const ControlMessage& m) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    if (!incoming_ || incoming_->id != m.id) return;
    std::lock_guard fileLock(incoming_->mu);
    if (!incoming_->accepted || !incoming_->file) return;  // a "done" before the accept is ignored
    in = std::move(incoming_);
  }
  bool withheldProgress = false;
  bool matched = false;
  {
    std::lock_guard lock(in->mu);
    in->file.reset();
    matched = in->hash.finishHex() == in->sha256;
    withheldProgress = in->progress.pending;
  }
  Result<fs::path> placed = Error{kShaMismatch};
  if (matched) {
    placed = renameWithoutReplacing(in->temp, in->target, in->chosen);
    if (!placed) placed = wrap("rename", placed.error());
  }
  // A file that could not take its name is no more usable to the sender than a damaged one.
  (void)sendCtrl({.type = std::string(kVerify), .id = in->id, .ok = placed.ok()});
  if (withheldProgress)
    emit({.kind = "progress", .transferID = in->id, .size = in->size, .bytes = in->offset});
  if (placed) {
    emit({.kind = "done", .transferID = in->id, .size = in->size, .path = placed->string()});
  } else {
    emit({.kind = "error", .transferID = in->id, .error = placed.errorText()});
  }
}

namespace {

// The largest leading part of the listing whose message fits one channel message.
std::string fitListing(ControlMessage& msg) {
  std::string text = encode(msg);
  if (text.size() <= webrtc::kMaxMessageSize) return text;
  std::vector<FileEntry> all = std::move(msg.entries);
  msg.partial = true;
  size_t lo = 0;
  size_t hi = all.size();  // lo fits, hi does not
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    msg.entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mid));
    if (encode(msg).size() <= webrtc::kMaxMessageSize) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  msg.entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(lo));
  return encode(msg);
}

}  // namespace

void Manager::onList(const ControlMessage& m) {
  if (options_.sharedRoot.empty()) return;
  ControlMessage answer{.type = std::string(kLsResult), .reqID = m.reqID, .path = m.path};
  // A folder that cannot be listed, or lies outside the shared folder, is answered with no entries.
  if (auto dir = resolveInside(options_.sharedRoot, m.path)) {
    if (auto entries = listFolder(*dir)) answer.entries = std::move(*entries);
  }
  const std::string text = fitListing(answer);
  auto ch = channel_ ? channel_() : nullptr;
  if (ch && ch->isOpen()) (void)ch->sendText(text);
}

void Manager::onListResult(ControlMessage m) {
  std::shared_ptr<ListWait> wait;
  {
    std::lock_guard lock(mu_);
    auto it = pendingLs_.find(m.reqID);
    if (it == pendingLs_.end()) return;
    wait = it->second;
  }
  std::lock_guard lock(wait->mu);
  if (wait->answer) return;  // a second answer for one request is dropped
  wait->answer = DirListing{std::move(m.entries), m.partial};
  wait->cv.notify_all();
}

void Manager::onPull(const ControlMessage& m) {
  if (options_.sharedRoot.empty()) return;
  // Hashing the whole file must not hold up the channel's other messages.
  tasks_.spawn([this, path = m.path](std::stop_token) {
    auto file = resolveInside(options_.sharedRoot, path);
    if (!file) {
      log::debug("pull request: send file", {{"err", file.errorText()}});
      return;
    }
    if (auto id = sendFile(*file); !id) log::debug("pull request: send file", {{"err", id.errorText()}});
  });
}

}  // namespace velmor::filetransfer
