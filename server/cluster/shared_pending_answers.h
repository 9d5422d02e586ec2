// The assistant's unread answers kept in Redis, so that the request opening an answer's stream may reach
// any instance, not only the one that accepted the message. Each answer is one JSON value under a key
// naming its device and message, expiring when its wait is over: a device can only ever address its
// own, and taking it is one atomic script, so it is read once whichever instances ask. The per-device
// count and the bytes of all unread answers are kept beside it by the same scripts, timed by Redis'
// clock so that instances need not agree on theirs.
#pragma once

#include "server/ai/pending_answers.h"
#include "server/cluster/redis_link.h"

namespace velmor::server::cluster {

class SharedPendingAnswers final : public ai::PendingAnswerStore {
 public:
  // `limits.maxBytes` bounds what all instances together keep in Redis. `link` outlives the store.
  explicit SharedPendingAnswers(RedisLink& link, ai::PendingLimits limits = {})
      : PendingAnswerStore(limits), link_(link) {}

  Result<Added> add(std::shared_ptr<ai::PendingAnswer> answer, Clock::time_point now) override;
  Result<std::shared_ptr<ai::PendingAnswer>> take(std::string_view messageId, std::string_view deviceId,
                                                  Clock::time_point now) override;

 private:
  RedisLink& link_;
};

}  // namespace velmor::server::cluster
