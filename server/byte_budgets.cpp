/*
 * Charges a message's size to the pair's bucket, then to the sender's, under one lock. Both are
 * debited only after both can pay, so a refusal leaves both untouched and names the limit that
 * refused.
 */
#include "server/byte_budgets.h"

namespace velmor::server {

ByteBudgets::Decision ByteBudgets::take(std::string_view from, std::string_view to, size_t bytes,
                                        Clock::time_point now) {
  const PairKey pair(from, '>', to);
  const auto cost = static_cast<double>(bytes);
  std::lock_guard lock(mu_);
  TokenBucket& pairBucket = pairs_.at(pair, now);
  // The pair is checked first, so a refusal by both names kPair.
  if (auto wait = pairBucket.wait(cost, now); wait != Clock::duration::zero()) return {Limit::kPair, wait};
  TokenBucket& senderBucket = senders_.at(from, now);
  if (auto wait = senderBucket.wait(cost, now); wait != Clock::duration::zero())
    return {Limit::kSender, wait};
  pairBucket.take(cost, now);
  senderBucket.take(cost, now);
  return {};
}

}  // namespace velmor::server
