/*
 * Runs the far end of a benchmark as a line protocol over stdin and the original stdout. Each
 * incoming line is either a ping, echoed back as is, or a JSON command. A "new" command replaces
 * the whole peer state with a fresh Peer whose outgoing signalling is written back as "signal"
 * events. A "signal" command feeds an offer or ICE candidate into that peer. Handlers on the peer
 * echo control messages and count file bytes against an announced total, and a watcher thread
 * reports "open" once four named channels are open.
 */
#include "bench/webrtc_peer/remote_side.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/internal/webrtc/peer.h"
#include "bench/webrtc_peer/line_pipe.h"

namespace velmor::bench {

using nlohmann::json;
using webrtc::Peer;

namespace {

// Rebuilt whole on each "new", so counters and the watcher start fresh. openWatch is declared
// last, so it is destroyed first: the jthread requests stop and joins before the peer it polls
// goes away.
struct Remote {
  std::unique_ptr<Peer> peer;
  std::shared_ptr<webrtc::DataChannel> input;
  // Set by the file-control handler and advanced by the chunk handler; atomics let both touch them
  // without a lock.
  std::atomic<uint64_t> expected{0};
  std::atomic<uint64_t> received{0};
  std::jthread openWatch;
};

}  // namespace

int runRemoteSide() {
  // The protocol descriptor is copied before descriptor 1 is redirected to stderr; in the other
  // order the original stdout would be lost.
  const int protocolFd = dup(1);
  dup2(2, 1);  // log lines must not mix with the protocol
  LinePipe pipe(0, protocolFd);
  (void)webrtc::warmUp();  // as the program does at start-up, so set-up times exclude it
  auto remote = std::make_unique<Remote>();

  for (;;) {
    auto line = pipe.readLine(std::chrono::hours(1));
    if (!line) break;
    // Pings skip JSON parsing, so the round trip measures only the pipe.
    if (line->starts_with("{\"ping\"")) {
      pipe.writeRaw(*line);
      continue;
    }
    // Exceptions are off, so bad text gives a discarded value; it is not an object, the name stays
    // empty and the line is ignored.
    json cmd = json::parse(*line, nullptr, false);
    const std::string name = cmd.is_object() ? cmd.value("cmd", "") : "";
    if (name == "new") {
      // Replacing first tears down any previous peer and joins its watcher before a new peer
      // exists.
      remote = std::make_unique<Remote>();
      webrtc::PeerOptions options;
      options.addLoopbackCandidates = true;
      auto created = Peer::create(
          "bench-agent",
          [&pipe](std::string_view kind, const std::string&, const std::string& data) {
            pipe.write({{"ev", "signal"}, {"kind", kind}, {"data", data}});
            return Status::success();
          },
          {}, options);
      if (!created) {
        pipe.write({{"ev", "fatal"}, {"err", created.errorText()}});
        return 1;
      }
      remote->peer = std::move(created.value());
      Peer* p = remote->peer.get();
      Remote* r = remote.get();
      // The raw pointers stay valid while remote owns the peer, and the handlers live inside that
      // peer.
      p->handlers().onControlMessage = [p](std::string m) { (void)p->sendControl(m); };
      p->handlers().onFileControl = [r](std::string m) {
        r->received = 0;
        // The message body is the announced byte count in decimal; received is reset first so a
        // new transfer starts from zero.
        r->expected = std::stoull(m);
      };
      p->handlers().onFileChunk = [p, r](std::vector<uint8_t> chunk) {
        // Atomic += returns the new sum. With expected 10 and chunks of 4 and 6, total goes 4 then
        // 10, and "got 10" is sent once; a total that jumps past expected sends nothing.
        const uint64_t total = r->received += chunk.size();
        if (total == r->expected) (void)p->sendControl("got " + std::to_string(total));
      };
      auto input = p->operatorSetup();
      if (!input) {
        pipe.write({{"ev", "fatal"}, {"err", input.errorText()}});
        return 1;
      }
      remote->input = *input;
      // Polls every 200 µs and writes "open" once, then exits; a later "new" stops and joins it
      // through the jthread destructor.
      remote->openWatch = std::jthread([p, &pipe](std::stop_token st) {
        while (!st.stop_requested()) {
          bool all = true;
          for (const char* label : {"chat", "files", "control", "input"}) {
            auto ch = p->channel(label);
            all = all && ch && ch->isOpen();
          }
          if (all) {
            pipe.write({{"ev", "open"}});
            return;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
      pipe.write({{"ev", "ready"}});
    } else if (name == "signal" && remote->peer) {
      const std::string kind = cmd.value("kind", "");
      const std::string data = cmd.value("data", "");
      Status st = Status::success();
      if (kind == webrtc::kOfferKind) {
        st = remote->peer->setRemoteDescription(data);
        // An answer is only created when the remote description was accepted; unknown kinds leave
        // st successful and report nothing.
        if (st) st = remote->peer->operatorCreateAnswer();
      } else if (kind == webrtc::kIceKind) {
        st = remote->peer->addICECandidate(data);
      }
      if (!st) pipe.write({{"ev", "signal-error"}, {"err", st.errorText()}});
    }
  }
  // Destroys the peer and joins the watcher while the pipe it writes to still exists.
  remote.reset();
  return 0;
}

}  // namespace velmor::bench
