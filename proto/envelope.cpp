/*
 * Encodes and decodes the signalling envelope and its payload records. Encoders build ordered
 * JSON, so keys come out in the order they are set, and they leave optional text fields out when
 * empty. Decoders read each field through a FieldReader and turn its state into a result with
 * done. Decoding an envelope keeps the payload raw, so a handler decodes it later with the decoder
 * for its kind.
 */
#include "proto/envelope.h"

#include "common/json_fields.h"
#include "common/json_parse.h"

namespace velmor::proto {
namespace {

using ojson = nlohmann::ordered_json;

// Turns the reader's state into a result: its error if any field read failed, otherwise the value
// built from the fields.
template <class T>
Result<T> done(const json::FieldReader& r, T value) {
  if (!r.ok()) return Error{r.error()};
  return value;
}

// An empty string is left out rather than written as an empty value; the decoders read an absent
// key as empty, so the value round-trips.
void putIfNotEmpty(ojson& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

std::string encodeEnvelope(std::string_view kind, const ojson& payload) {
  ojson env;
  env["kind"] = std::string(kind);
  env["payload"] = payload;
  // Compact output that keeps non-ASCII as UTF-8; invalid UTF-8 in a string is replaced instead of
  // making dump throw.
  return env.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string encodeEnvelope(SignalKind kind, const ojson& payload) {
  return encodeEnvelope(kindName(kind), payload);
}

Result<Envelope> decodeEnvelope(std::string_view text) {
  nlohmann::json j = json::parseLimited(text);
  // A discarded value means parseLimited could not parse the text.
  if (j.is_discarded()) return Error{"invalid JSON"};
  if (!j.is_object()) return Error{"envelope is not an object"};
  Envelope env;
  // A missing or null kind leaves kind empty and still succeeds; only a kind that is present but
  // not a string fails.
  if (auto it = j.find("kind"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Error{"kind is not a string"};
    env.kind = it->get<std::string>();
  }
  // Without a payload key the payload stays a JSON null; the value is moved out because j is not
  // used again.
  if (auto it = j.find("payload"); it != j.end()) env.payload = std::move(*it);
  return env;
}

ojson toJson(const RegisterPayload& p) {
  return ojson{{"device_id", p.deviceId}, {"device_token", p.deviceToken}};
}
ojson toJson(const ErrorPayload& p) {
  return ojson{{"code", p.code}, {"message", p.message}};
}
// from_device_id and password are optional on the wire, while target_device_id and mode are always
// written, even when empty.
ojson toJson(const ConnectRequestPayload& p) {
  ojson j = ojson::object();
  putIfNotEmpty(j, "from_device_id", p.fromDeviceId);
  j["target_device_id"] = p.targetDeviceId;
  j["mode"] = p.mode;
  putIfNotEmpty(j, "password", p.password);
  return j;
}
ojson toJson(const ConnectResponsePayload& p) {
  ojson j = ojson::object();
  putIfNotEmpty(j, "from_device_id", p.fromDeviceId);
  j["target_device_id"] = p.targetDeviceId;
  j["accepted"] = p.accepted;
  putIfNotEmpty(j, "reason", p.reason);
  return j;
}
ojson toJson(const WebRTCSignalPayload& p) {
  ojson j = ojson::object();
  j["target_device_id"] = p.targetDeviceId;
  j["data"] = p.data;
  putIfNotEmpty(j, "track", p.track);
  return j;
}
ojson toJson(const DisconnectPayload& p) {
  ojson j{{"target_device_id", p.targetDeviceId}};
  putIfNotEmpty(j, "reason", p.reason);
  return j;
}

Result<RegisterPayload> decodeRegister(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  RegisterPayload p;
  r.text("device_id", p.deviceId);
  r.text("device_token", p.deviceToken);
  return done(r, std::move(p));
}
Result<ErrorPayload> decodeError(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  ErrorPayload p;
  r.text("code", p.code);
  r.text("message", p.message);
  return done(r, std::move(p));
}
Result<ConnectRequestPayload> decodeConnectRequest(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  ConnectRequestPayload p;
  r.text("from_device_id", p.fromDeviceId);
  r.text("target_device_id", p.targetDeviceId);
  r.text("mode", p.mode);
  r.text("password", p.password);
  return done(r, std::move(p));
}
Result<ConnectResponsePayload> decodeConnectResponse(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  ConnectResponsePayload p;
  r.text("from_device_id", p.fromDeviceId);
  r.text("target_device_id", p.targetDeviceId);
  r.boolean("accepted", p.accepted);
  r.text("reason", p.reason);
  return done(r, std::move(p));
}
Result<WebRTCSignalPayload> decodeWebRTCSignal(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  WebRTCSignalPayload p;
  r.text("target_device_id", p.targetDeviceId);
  r.text("data", p.data);
  r.text("track", p.track);
  return done(r, std::move(p));
}
Result<DisconnectPayload> decodeDisconnect(const nlohmann::json& payload) {
  json::FieldReader r(payload);
  DisconnectPayload p;
  r.text("target_device_id", p.targetDeviceId);
  r.text("reason", p.reason);
  return done(r, std::move(p));
}

}  // namespace velmor::proto
