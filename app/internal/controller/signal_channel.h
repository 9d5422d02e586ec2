// The signalling connection as the session controller uses it: one envelope out at a time. The
// signalling client is the real one; tests record what would have left.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "proto/signal_kind.h"

namespace velmor::controller {

class SignalChannel {
 public:
  virtual ~SignalChannel() = default;
  // Queues one envelope; never waits. "not connected to server" while no connection is registered.
  virtual Status send(proto::SignalKind kind, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace velmor::controller
