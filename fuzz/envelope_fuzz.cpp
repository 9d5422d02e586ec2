// Signalling messages as the program and the server receive them: the envelope, then the payload
// decoder its kind selects. A payload that decodes must survive being encoded and decoded again.
#include "fuzz/fuzz_support.h"
#include "proto/envelope.h"

namespace {

using namespace velmor;

// Decodes the payload with the given decoder. If it is accepted, wraps it in a fresh envelope of
// the same kind, decodes the envelope and the payload again, and compares both records through
// toJson, so the record types need no equality operator.
template <class Decode>
void roundTrip(Decode decode, proto::SignalKind kind, const nlohmann::json& payload) {
  auto p = decode(payload);
  if (!p) return;
  // The re-decoded envelope's kind must be the text that kindName gives for the enum value.
  auto env = proto::decodeEnvelope(proto::encodeEnvelope(kind, proto::toJson(*p)));
  fuzz::check(env.ok() && env->kind == proto::kindName(kind), "re-encoded envelope decodes to its kind");
  auto again = decode(env->payload);
  fuzz::check(again.ok(), "re-encoded payload decodes");
  fuzz::check(proto::toJson(*again) == proto::toJson(*p), "re-encoded payload decodes to the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = proto::decodeEnvelope(fuzz::text(data, size));
  if (!env) return 0;
  // Envelopes whose kind name is not recognised stop here.
  const auto kind = proto::parseKind(env->kind);
  if (!kind) return 0;
  using proto::SignalKind;
  switch (*kind) {
    case SignalKind::kRegister:
      roundTrip(proto::decodeRegister, *kind, env->payload);
      break;
    case SignalKind::kError:
      roundTrip(proto::decodeError, *kind, env->payload);
      break;
    case SignalKind::kConnectRequest:
      roundTrip(proto::decodeConnectRequest, *kind, env->payload);
      break;
    case SignalKind::kConnectResponse:
      roundTrip(proto::decodeConnectResponse, *kind, env->payload);
      break;
    case SignalKind::kWebRTCOffer:
    case SignalKind::kWebRTCAnswer:
    case SignalKind::kWebRTCIce:
      // Offers, answers and ICE candidates share one decoder, so each must be classed as a WebRTC
      // signal.
      fuzz::check(proto::isWebRTCSignal(*kind), "offers, answers and candidates are WebRTC signals");
      roundTrip(proto::decodeWebRTCSignal, *kind, env->payload);
      break;
    case SignalKind::kDisconnect:
      roundTrip(proto::decodeDisconnect, *kind, env->payload);
      break;
    // No payload decoder is exercised for this kind.
    case SignalKind::kRegistered:
      break;
  }
  return 0;
}
