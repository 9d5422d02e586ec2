#include "server/ai/pending_answers.h"

namespace velmor::server::ai {

void PendingAnswers::prune(Clock::time_point now) {
  for (auto it = byId_.begin(); it != byId_.end();) {
    if (now - it->second->acceptedAt > kMaxWait) {
      bytes_ -= bytesOf(*it->second);
      it = byId_.erase(it);
    } else {
      ++it;
    }
  }
}

PendingAnswers::Added PendingAnswers::add(std::shared_ptr<PendingAnswer> answer, Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  size_t mine = 0;
  for (const auto& [id, a] : byId_) {
    if (a->session.deviceId == answer->session.deviceId) ++mine;
  }
  if (mine >= kPerDevice) return Added::kDeviceFull;
  if (bytes_ + bytesOf(*answer) > kMaxBytes) return Added::kServerFull;
  bytes_ += bytesOf(*answer);
  std::string id = answer->messageId;
  byId_.emplace(std::move(id), std::move(answer));
  return Added::kYes;
}

std::shared_ptr<PendingAnswer> PendingAnswers::take(std::string_view messageId, std::string_view deviceId,
                                                    Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  auto it = byId_.find(messageId);
  if (it == byId_.end() || it->second->session.deviceId != deviceId) return nullptr;
  auto out = std::move(it->second);
  bytes_ -= bytesOf(*out);
  byId_.erase(it);
  return out;
}

}  // namespace velmor::server::ai
