// The devices' credit balances: metered in the tokens the assistant service counts, or switched off
// for a self-hosted server (AI_CREDITS=unlimited).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "server/ai/ai_config.h"
#include "server/ai/ai_store.h"

namespace velmor::server::ai {

class Credits {
 public:
  Credits(const AiConfig& cfg, AiStore& store) : cfg_(cfg), store_(store) {}

  bool metered() const { return !cfg_.unlimited; }
  // In tokens; kUnlimitedBalance when not metered.
  Result<int64_t> balance(std::string_view deviceId);
  // Whether the device may ask: a balance of zero or less is refused while metered.
  Result<bool> mayAsk(std::string_view deviceId);
  // Takes an answer's tokens off the balance (nothing while not metered); returns the new balance.
  Result<int64_t> charge(std::string_view deviceId, int64_t tokens);
  // The admin's top-up (negative to take back); works in either mode, so a server can switch.
  Result<int64_t> grant(std::string_view deviceId, int64_t tokens);

 private:
  const AiConfig& cfg_;
  AiStore& store_;
};

double rubles(int64_t tokens);

}  // namespace velmor::server::ai
