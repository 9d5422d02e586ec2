#include "server/signaling_router.h"

#include <algorithm>
#include <array>

#include "proto/device_id.h"
#include "server/device_auth.h"

namespace velmor::server {
namespace {

using ojson = nlohmann::ordered_json;

using proto::SignalKind;

bool relayed(std::optional<SignalKind> kind) {
  return kind && (*kind == SignalKind::kConnectRequest || *kind == SignalKind::kConnectResponse ||
                  proto::isWebRTCSignal(*kind) || *kind == SignalKind::kDisconnect);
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

std::optional<std::string> SignalingRouter::handle(const std::string& from, std::string_view text,
                                                   Clock::time_point now) {
  if (!messageLimiter_.allow(from, now)) {
    return errorEnvelope(code::kRateLimited, "too many messages, slow down");
  }
  // Ordered JSON keeps the payload's keys in the sender's order; keys this server does not know pass as they
  // are.
  ojson env = ojson::parse(text, nullptr, false);
  if (env.is_discarded() || !env.is_object() || !env.contains("kind") || !env["kind"].is_string()) {
    return errorEnvelope(code::kBadPayload, "message is not a signalling envelope");
  }
  const std::string kind = env["kind"].get<std::string>();
  const auto known = proto::parseKind(kind);
  if (!relayed(known)) return errorEnvelope(code::kUnknownKind, "unknown message kind: " + clip(kind));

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

  if (known == SignalKind::kConnectRequest && !connectLimiter_.allow(from, target, now)) {
    return errorEnvelope(code::kRateLimited,
                         "too many connection requests to " + target + ", try again later");
  }

  // The sender is whoever authenticated this connection, whatever the payload claims.
  payload["from_device_id"] = from;
  // Only the envelope's two keys travel on; the parsed envelope is reused rather than copied.
  if (env.size() != 2) env = ojson{{"kind", kind}, {"payload", std::move(payload)}};
  auto out = std::make_shared<const std::string>(env.dump(-1, ' ', false, ojson::error_handler_t::replace));
  // Receivers close on anything over the limit, so a message that grew past it here is refused instead.
  if (out->size() > proto::kMaxMessageBytes) {
    return errorEnvelope(code::kTooLarge, "message exceeds " + std::to_string(proto::kMaxMessageBytes) +
                                              " bytes once the sender is added");
  }
  if (!relay_.deliver(target, std::move(out))) {
    return errorEnvelope(code::kTargetOffline, "device " + target + " is not connected");
  }
  return std::nullopt;
}

}  // namespace velmor::server
