/*
 * Adds the metering switch on top of the store's balances. While unmetered, balance, mayAsk and
 * charge answer without touching the store, but grant always writes. Every store call passes
 * cfg_.freeCredits as the starting balance of a device seen for the first time.
 */
#include "server/ai/credits.h"

#include <chrono>

namespace velmor::server::ai {
namespace {

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

double rubles(int64_t tokens) {
  return static_cast<double>(tokens) / static_cast<double>(kTokensPerRouble);
}

Result<int64_t> Credits::balance(std::string_view deviceId) {
  if (!metered()) return kUnlimitedBalance;
  return store_.balance(deviceId, cfg_.freeCredits);
}

Result<bool> Credits::mayAsk(std::string_view deviceId) {
  if (!metered()) return true;
  auto b = store_.balance(deviceId, cfg_.freeCredits);
  if (!b) return b.error();
  return *b > 0;
}

Result<int64_t> Credits::charge(std::string_view deviceId, int64_t tokens) {
  if (!metered()) return kUnlimitedBalance;
  // The negated count goes through the same store add as a top-up.
  return store_.addCredits(deviceId, -tokens, cfg_.freeCredits, nowUnix());
}

Result<int64_t> Credits::grant(std::string_view deviceId, int64_t tokens) {
  return store_.addCredits(deviceId, tokens, cfg_.freeCredits, nowUnix());
}

}  // namespace velmor::server::ai
