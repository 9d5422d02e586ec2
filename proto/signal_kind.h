// The kinds of signalling message, as one vocabulary for the program and the server. The wire
// carries their names ("connect-request", ...); code compares the enum.
#pragma once

#include <optional>
#include <string_view>

namespace velmor::proto {

enum class SignalKind {
  kRegister,
  kRegistered,
  kError,
  kConnectRequest,
  kConnectResponse,
  kWebRTCOffer,
  kWebRTCAnswer,
  kWebRTCIce,
  kDisconnect,
};

// The wire name of a kind.
constexpr std::string_view kindName(SignalKind kind) {
  switch (kind) {
    case SignalKind::kRegister:
      return "register";
    case SignalKind::kRegistered:
      return "registered";
    case SignalKind::kError:
      return "error";
    case SignalKind::kConnectRequest:
      return "connect-request";
    case SignalKind::kConnectResponse:
      return "connect-response";
    case SignalKind::kWebRTCOffer:
      return "webrtc-offer";
    case SignalKind::kWebRTCAnswer:
      return "webrtc-answer";
    case SignalKind::kWebRTCIce:
      return "webrtc-ice";
    case SignalKind::kDisconnect:
      return "disconnect";
  }
  return {};
}
// The kind of a wire name; nothing for a name this version does not know.
std::optional<SignalKind> parseKind(std::string_view name);
// Offers, answers and candidates: the kinds a session's peer connections trade.
bool isWebRTCSignal(SignalKind kind);

}  // namespace velmor::proto
