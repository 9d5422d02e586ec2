// Signalling envelope and payload records, shared by the program and the server.
// Every message is one WebSocket text message holding {"kind": ..., "payload": <record or null>}.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "proto/signal_kind.h"

namespace velmor::proto {

struct Envelope {
  std::string kind;        // the wire name, also when this version does not know it (see parseKind)
  nlohmann::json payload;  // raw payload; decoded by the handler of its kind
};

// Serialises {"kind": kind, "payload": payload} with the payload embedded as JSON.
std::string encodeEnvelope(std::string_view kind, const nlohmann::ordered_json& payload);
std::string encodeEnvelope(SignalKind kind, const nlohmann::ordered_json& payload);
// Decodes an envelope; anything that is not a JSON object with a text `kind` is an error.
Result<Envelope> decodeEnvelope(std::string_view text);

struct RegisterPayload {
  std::string deviceId;
  std::string deviceToken;
};

struct ErrorPayload {
  std::string code;
  std::string message;
};

struct ConnectRequestPayload {
  std::string fromDeviceId;  // set by the server on delivery, never by the sender
  std::string targetDeviceId;
  std::string mode;
  std::string password;
};

struct ConnectResponsePayload {
  std::string fromDeviceId;
  std::string targetDeviceId;
  bool accepted = false;
  std::string reason;
};

struct WebRTCSignalPayload {
  std::string targetDeviceId;
  std::string data;
  std::string track;  // "video" for the browser video path, empty for the backend data path
};

struct DisconnectPayload {
  std::string targetDeviceId;
  // Why an agent ended a session it could not start; empty (and left out) for a plain end.
  std::string reason;
};

nlohmann::ordered_json toJson(const RegisterPayload& p);
nlohmann::ordered_json toJson(const ErrorPayload& p);
nlohmann::ordered_json toJson(const ConnectRequestPayload& p);
nlohmann::ordered_json toJson(const ConnectResponsePayload& p);
nlohmann::ordered_json toJson(const WebRTCSignalPayload& p);
nlohmann::ordered_json toJson(const DisconnectPayload& p);

// Decoders fail when the payload is not an object or a key holds a value of the wrong type;
// absent keys read as their zero value.
Result<RegisterPayload> decodeRegister(const nlohmann::json& payload);
Result<ErrorPayload> decodeError(const nlohmann::json& payload);
Result<ConnectRequestPayload> decodeConnectRequest(const nlohmann::json& payload);
Result<ConnectResponsePayload> decodeConnectResponse(const nlohmann::json& payload);
Result<WebRTCSignalPayload> decodeWebRTCSignal(const nlohmann::json& payload);
Result<DisconnectPayload> decodeDisconnect(const nlohmann::json& payload);

// The signalling connection's largest message, both directions.
inline constexpr size_t kMaxMessageBytes = 32768;

}  // namespace velmor::proto
