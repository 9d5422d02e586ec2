// The server's handling of signalling messages from clients: the first message of a connection
// (register) and every later one from an authenticated device, relayed to a connected device. A
// relayed message must carry the sender the server stamped on it and stay within the size limit;
// a refused one must be answered with an error envelope.
#include "fuzz/fuzz_support.h"
#include "server/relay.h"
#include "server/signaling_router.h"

namespace {

using namespace velmor;

constexpr const char* kSender = "123456789";
constexpr const char* kReceiver = "234567890";

class Inbox final : public server::Connection {
 public:
  void send(std::shared_ptr<const std::string> text) override { texts.push_back(*text); }
  void close(server::CloseReason) override {}
  std::vector<std::string> texts;
};

bool isErrorEnvelope(const std::string& text) {
  auto env = proto::decodeEnvelope(text);
  return env && env->kind == "error" && proto::decodeError(env->payload).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::text(data, size);
  const auto registration = server::readRegister(text);
  if (const auto* refused = std::get_if<proto::ErrorPayload>(&registration)) {
    fuzz::check(!refused->code.empty() && !refused->message.empty(), "a refused register says why");
  }

  // Fresh limits each time, so an input's outcome does not depend on the ones before it.
  server::Registry registry;
  auto inbox = std::make_shared<Inbox>();
  (void)registry.add(kReceiver, inbox);
  server::LocalRelay relay(registry);
  server::KeyedRateLimiter messages({20, 40});
  server::LocalConnectLimit connects;
  server::LocalByteLimit bytes;
  // The two devices are in a session, and the receiver has also asked the sender for one, so every
  // session kind has a way through and the fuzzer reaches the relay behind the checks.
  const auto now = server::Clock::now();
  server::MemorySessionGrants grants;
  grants.record(server::SessionStep::kRequest, kSender, kReceiver, now);
  grants.record(server::SessionStep::kAccept, kReceiver, kSender, now);
  grants.record(server::SessionStep::kRequest, kReceiver, kSender, now);
  server::SignalingRouter router(relay, {messages, connects, bytes, grants});
  if (auto error = router.handle({kSender, "127.0.0.1"}, text, now)) {
    fuzz::check(isErrorEnvelope(*error), "a refused message is answered with an error envelope");
    fuzz::check(inbox->texts.empty(), "a refused message is not relayed");
    return 0;
  }
  fuzz::check(inbox->texts.size() == 1, "a relayed message reaches the receiver once");
  const std::string& out = inbox->texts.front();
  fuzz::check(out.size() <= proto::kMaxMessageBytes, "a relayed message stays within the limit");
  auto env = proto::decodeEnvelope(out);
  fuzz::check(env.ok() && env->payload.is_object(), "a relayed message is an envelope with a payload");
  auto from = env->payload.find("from_device_id");
  fuzz::check(from != env->payload.end() && *from == kSender, "a relayed message names its real sender");
  return 0;
}
