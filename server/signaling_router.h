// What the signalling endpoint does with each text message, apart from the WebSocket itself:
// the register handshake and the relay of session kinds between devices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "proto/envelope.h"
#include "server/rate_limiter.h"
#include "server/relay.h"
#include "server/relay_guards.h"
#include "server/session_grants.h"

namespace velmor::server {

// Stable `code` values of the "error" envelopes this server sends.
namespace code {
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kBadPayload = "bad_payload";
inline constexpr const char* kUnknownKind = "unknown_kind";
inline constexpr const char* kTargetOffline = "target_offline";
inline constexpr const char* kRateLimited = "rate_limited";
inline constexpr const char* kNotAllowed = "not_allowed";
inline constexpr const char* kTooLarge = "message_too_large";
inline constexpr const char* kInternal = "internal";
}  // namespace code

std::string errorEnvelope(std::string_view code, std::string_view message);
std::string registeredEnvelope();

// Reads the first message of a connection. Anything but a "register" envelope with a device ID and a
// token is the error to send before closing.
std::variant<proto::RegisterPayload, proto::ErrorPayload> readRegister(std::string_view text);

// Who sent a message: the device its connection registered as, and the key of the address it
// connected from (clientAddressKey).
struct Origin {
  std::string_view deviceId;
  std::string_view address;
};

// The limits and grants the relay applies; each is shared by every connection.
struct RelayGuards {
  KeyedRateLimiter& messages;  // messages per device: a device is connected to one instance at a time
  ConnectLimit& connects;      // connect-requests
  ByteLimit& bytes;            // bytes per sender and per pair
  SessionGrants& grants;       // who may signal whom
};

class SignalingRouter {
 public:
  SignalingRouter(Relay& relay, RelayGuards guards) : relay_(relay), guards_(guards) {}

  // Relays one message from an authenticated device, stamping `from_device_id` on the payload.
  // Returns the "error" envelope to send back to the sender when the message is refused; a refused
  // message reaches nobody.
  std::optional<std::string> handle(const Origin& from, std::string_view text, Clock::time_point now);

 private:
  Relay& relay_;
  RelayGuards guards_;
};

}  // namespace velmor::server
