/*
 * Keeps pending answers in a map keyed by message id, with bytes_ as the running total of their
 * text and screenshot sizes. Both add and take lock mu_ and first drop what has waited longer than
 * maxWait, so expired entries neither count against the limits nor can be taken.
 */
#include "server/ai/pending_answers.h"

namespace velmor::server::ai {

// Takes no lock itself, so it is only called with mu_ already held.
void MemoryPendingAnswers::prune(Clock::time_point now) {
  for (auto it = byId_.begin(); it != byId_.end();) {
    if (now - it->second->acceptedAt > limits().maxWait) {
      bytes_ -= bytesOf(*it->second);
      it = byId_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<PendingAnswerStore::Added> MemoryPendingAnswers::add(std::shared_ptr<PendingAnswer> answer,
                                                            Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  size_t mine = 0;
  for (const auto& [id, a] : byId_) {
    if (a->session.deviceId == answer->session.deviceId) ++mine;
  }
  if (mine >= limits().perDevice) return Added::kDeviceFull;
  if (bytes_ + bytesOf(*answer) > limits().maxBytes) return Added::kServerFull;
  bytes_ += bytesOf(*answer);
  // Copied before the move, because the pointer it is read through is moved into the same call.
  std::string id = answer->messageId;
  byId_.emplace(std::move(id), std::move(answer));
  return Added::kYes;
}

Result<std::shared_ptr<PendingAnswer>> MemoryPendingAnswers::take(std::string_view messageId,
                                                                  std::string_view deviceId,
                                                                  Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  auto it = byId_.find(messageId);
  if (it == byId_.end() || it->second->session.deviceId != deviceId) return std::shared_ptr<PendingAnswer>();
  auto out = std::move(it->second);
  bytes_ -= bytesOf(*out);
  byId_.erase(it);
  return out;
}

}  // namespace velmor::server::ai
