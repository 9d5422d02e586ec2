/*
 * Maps wire names back to signal kinds and tells which kinds are WebRTC signals; kAll lists the
 * enumerators that parseKind searches.
 */
#include "proto/signal_kind.h"

#include <array>

namespace velmor::proto {
namespace {

constexpr std::array kAll{SignalKind::kRegister,       SignalKind::kRegistered,      SignalKind::kError,
                          SignalKind::kConnectRequest, SignalKind::kConnectResponse, SignalKind::kWebRTCOffer,
                          SignalKind::kWebRTCAnswer,   SignalKind::kWebRTCIce,       SignalKind::kDisconnect};

}  // namespace

// Linear search comparing each kind's wire name; a kind left out of kAll could never be parsed.
std::optional<SignalKind> parseKind(std::string_view name) {
  for (SignalKind k : kAll) {
    if (kindName(k) == name) return k;
  }
  return std::nullopt;
}

bool isWebRTCSignal(SignalKind kind) {
  return kind == SignalKind::kWebRTCOffer || kind == SignalKind::kWebRTCAnswer ||
         kind == SignalKind::kWebRTCIce;
}

}  // namespace velmor::proto
