#include "server/signaling_router.h"

#include <algorithm>
#include <array>

#include "common/json_parse.h"
#include "proto/device_id.h"
#include "server/device_auth.h"

namespace velmor::server {
namespace {

using ojson = nlohmann::ordered_json;

using proto::SignalKind;

// The part a relayed kind plays in a session; nothing for kinds that are not relayed.
std::optional<SessionStep> stepOf(std::optional<SignalKind> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case SignalKind::kConnectRequest:
      return SessionStep::kRequest;
    case SignalKind::kConnectResponse:
      return SessionStep::kRefuse;  // kAccept once the payload says so
    case SignalKind::kWebRTCOffer:
    case SignalKind::kWebRTCAnswer:
    case SignalKind::kWebRTCIce:
      return SessionStep::kSignal;
    case SignalKind::kDisconnect:
      return SessionStep::kDisconnect;
    default:
      return std::nullopt;
  }
}

std::string retryText(Clock::duration wait) {
  return "try again in " + std::to_string(retrySeconds(wait)) + " s";
}

std::string connectRefusal(const ConnectRequestLimiter::Decision& d, const std::string& target) {
  using Limit = ConnectRequestLimiter::Limit;
  const std::string from = d.refusedBy == Limit::kPair        ? "to " + target
                           : d.refusedBy == Limit::kRequester ? "from this device"
                                                              : "from this address";
  return "too many connection requests " + from + ", " + retryText(d.retryAfter);
}

std::string notAllowed(SessionStep step, const std::string& target) {
  if (step == SessionStep::kAccept || step == SessionStep::kRefuse) {
    return "no pending connection request from " + target + " to answer";
  }
  return "no accepted connection request between this device and " + target;
}

// Kinds come from the client: keep what goes back in an error short.
std::string clip(std::string_view s) {
  return std::string(s.substr(0, 64));
}

}  // namespace

std::string errorEnvelope(std::string_view code, std::string_view message) {
  return proto::encodeEnvelope(SignalKind::kError,
                               proto::toJson(proto::ErrorPayload{std::string(code), std::string(message)}));
}

std::string registeredEnvelope() {
  return proto::encodeEnvelope(SignalKind::kRegistered, nullptr);
}

std::variant<proto::RegisterPayload, proto::ErrorPayload> readRegister(std::string_view text) {
  auto env = proto::decodeEnvelope(text);
  if (!env || proto::parseKind(env->kind) != SignalKind::kRegister) {
    return proto::ErrorPayload{code::kUnauthorized, "the first message must be register"};
  }
  auto reg = proto::decodeRegister(env->payload);
  if (!reg || reg->deviceId.empty() || reg->deviceToken.empty()) {
    return proto::ErrorPayload{code::kUnauthorized, "register needs device_id and device_token"};
  }
  return *reg;
}

std::optional<std::string> SignalingRouter::handle(const Origin& from, std::string_view text,
                                                   Clock::time_point now) {
  if (!guards_.messages.allow(from.deviceId, now).allowed) {
    return errorEnvelope(code::kRateLimited, "too many messages, slow down");
  }
  // Ordered JSON keeps the payload's keys in the sender's order; keys this server does not know pass as they
  // are.
  ojson env = json::parseLimited<ojson>(text);
  if (env.is_discarded() || !env.is_object() || !env.contains("kind") || !env["kind"].is_string()) {
    return errorEnvelope(code::kBadPayload, "message is not a signalling envelope");
  }
  const std::string kind = env["kind"].get<std::string>();
  auto step = stepOf(proto::parseKind(kind));
  if (!step) return errorEnvelope(code::kUnknownKind, "unknown message kind: " + clip(kind));

  auto payloadIt = env.find("payload");
  if (payloadIt == env.end() || !payloadIt->is_object()) {
    return errorEnvelope(code::kBadPayload, kind + " needs a payload object");
  }
  ojson& payload = *payloadIt;
  auto targetIt = payload.find("target_device_id");
  if (targetIt == payload.end() || !targetIt->is_string()) {
    return errorEnvelope(code::kBadPayload, kind + " needs target_device_id");
  }
  const std::string target = proto::normalizeDeviceId(targetIt->get<std::string>());
  if (!isDeviceId(target)) return errorEnvelope(code::kBadPayload, "target_device_id is not a device ID");
  if (*step == SessionStep::kRefuse) {
    const auto accepted = payload.find("accepted");
    if (accepted != payload.end() && accepted->is_boolean() && accepted->get<bool>())
      step = SessionStep::kAccept;
  }

  if (*step == SessionStep::kRequest) {
    if (auto d = guards_.connects.allow(from.deviceId, target, from.address, now); !d.allowed()) {
      return errorEnvelope(code::kRateLimited, connectRefusal(d, target));
    }
  } else if (!guards_.grants.allows(*step, from.deviceId, target, now)) {
    return errorEnvelope(code::kNotAllowed, notAllowed(*step, target));
  }

  // The sender is whoever authenticated this connection, whatever the payload claims.
  payload["from_device_id"] = std::string(from.deviceId);
  // Only the envelope's two keys travel on; the parsed envelope is reused rather than copied.
  if (env.size() != 2) env = ojson{{"kind", kind}, {"payload", std::move(payload)}};
  auto out = std::make_shared<const std::string>(env.dump(-1, ' ', false, ojson::error_handler_t::replace));
  // Receivers close on anything over the limit, so a message that grew past it here is refused instead.
  if (out->size() > proto::kMaxMessageBytes) {
    return errorEnvelope(code::kTooLarge, "message exceeds " + std::to_string(proto::kMaxMessageBytes) +
                                              " bytes once the sender is added");
  }
  if (auto d = guards_.bytes.take(from.deviceId, target, out->size(), now); !d.allowed()) {
    const std::string to = d.refusedBy == ByteBudgets::Limit::kPair ? " to " + target : "";
    return errorEnvelope(code::kRateLimited, "sending too much data" + to + ", " + retryText(d.retryAfter));
  }
  // Recorded before delivery: the receiver may answer at once, through another thread or instance, and
  // its answer must find the request (or the grant) already there. A message to a device that turns out
  // to be offline leaves only what its sender was entitled to anyway.
  guards_.grants.record(*step, from.deviceId, target, now);
  if (!relay_.deliver(target, std::move(out))) {
    return errorEnvelope(code::kTargetOffline, "device " + target + " is not connected");
  }
  return std::nullopt;
}

}  // namespace velmor::server
