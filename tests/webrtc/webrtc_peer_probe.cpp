// The far end of the two-process WebRTC tests: one Peer in the role given on the command line,
// driven by JSON-line commands on stdin, reporting signals and events as JSON lines on stdout.
// Log lines go to stderr so that they never mix with the protocol.
//
//   webrtc_peer_probe --role agent|operator --target ID [--loopback] [--stun URL] [--echo] [--debug]
//
// Commands: {"cmd":"offer"} {"cmd":"signal","kind","data"} {"cmd":"send","what","data"|"b64"}
//           {"cmd":"status"} {"cmd":"echo","on"} {"cmd":"close"} {"cmd":"exit"}
// Events:   {"ev":"ready"} {"ev":"signal","kind","data"} {"ev":"signal-error","kind","err"}
//           {"ev":"result","cmd","err"} {"ev":"status", <label>: open...} {"ev":"chat"|"control"|
//           "file-control","data"} {"ev":"file-chunk","size"} {"ev":"input","b64"}
//           {"ev":"control-open"} {"ev":"disconnect"}
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/internal/webrtc/peer.h"
#include "common/encoding.h"
#include "common/log.h"
#include "tests/webrtc/signal_routing.h"

namespace {

using nlohmann::json;
using velmor::webrtc::Peer;

// Duplicate of the real stdout, made in main before fd 1 is pointed at stderr. Only emit writes to
// it, so log output on fd 1 cannot mix with the protocol.
int gProtocolFd = -1;
// Serializes emit, so lines from Peer callback threads and from the main loop never interleave.
std::mutex gWriteMu;

// Loops over partial writes. A write returning zero or an error means the reader is gone, and
// _exit ends the process at once, skipping destructors and atexit handlers.
void emit(const json& event) {
  const std::string line = event.dump() + "\n";
  std::lock_guard lock(gWriteMu);
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = write(gProtocolFd, line.data() + off, line.size() - off);
    if (n <= 0) _exit(0);  // the test has gone
    off += static_cast<size_t>(n);
  }
}

// Yields the "err" field of result events: empty on success, otherwise the error text.
std::string errText(const velmor::Status& st) {
  return st ? "" : st.errorText();
}

}  // namespace

// SIGPIPE is ignored so a closed pipe shows up as a failed write in emit. The descriptors are
// rearranged before anything can log.
int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  gProtocolFd = dup(1);
  dup2(2, 1);

  std::string role = "agent";
  std::string target = "000000000";
  velmor::webrtc::PeerOptions options;
  std::atomic<bool> echo{false};
  // Unknown arguments are ignored, and a value flag in last position is skipped. A value is taken
  // as given, so "--role --loopback" sets role to "--loopback" and skips that flag.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--role" && i + 1 < argc) role = argv[++i];
    if (a == "--target" && i + 1 < argc) target = argv[++i];
    if (a == "--stun" && i + 1 < argc) options.publicStunUrls.push_back(argv[++i]);
    if (a == "--loopback") options.addLoopbackCandidates = true;
    if (a == "--echo") echo = true;
    if (a == "--debug") velmor::log::setMinLevel(velmor::log::Level::kDebug);
  }

  // Every signal the Peer produces becomes a "signal" event for the harness to relay. Sending
  // never fails from the Peer's view.
  auto created = Peer::create(
      target,
      [](std::string_view kind, const std::string&, const std::string& data) {
        emit({{"ev", "signal"}, {"kind", kind}, {"data", data}});
        return velmor::Status::success();
      },
      {}, options);
  if (!created) {
    emit({{"ev", "fatal"}, {"err", created.errorText()}});
    return 1;
  }
  std::unique_ptr<Peer> peer = std::move(created.value());
  Peer* p = peer.get();

  // The handlers capture echo by reference; it lives until main returns, after peer is reset. Chat
  // and file control are reported and then echoed. When echoing, control messages and file chunks
  // are only answered, with no event.
  p->handlers().onChatMessage = [&echo, p](std::string m) {
    emit({{"ev", "chat"}, {"data", m}});
    if (echo) (void)p->sendChat(m);
  };
  p->handlers().onControlMessage = [&echo, p](std::string m) {
    if (echo) {
      (void)p->sendControl(m);  // answer first: round trips are timed from the other side
      return;
    }
    emit({{"ev", "control"}, {"data", m}});
  };
  p->handlers().onFileControl = [&echo, p](std::string m) {
    emit({{"ev", "file-control"}, {"data", m}});
    if (echo) (void)p->sendFileControl(m);
  };
  p->handlers().onFileChunk = [&echo, p](std::vector<uint8_t> chunk) {
    if (echo) {
      (void)p->sendFileChunk(chunk);
      return;
    }
    emit({{"ev", "file-chunk"}, {"size", chunk.size()}});
  };
  p->handlers().onInputEvent = [](std::string m) {
    emit({{"ev", "input"}, {"b64", velmor::base64Encode(m)}});
  };
  p->handlers().onControlOpen = [] { emit({{"ev", "control-open"}}); };
  p->handlers().onDisconnect = [] { emit({{"ev", "disconnect"}}); };

  std::shared_ptr<velmor::webrtc::DataChannel> input;
  // A setup failure emits "fatal" and exits with 1. "ready", which PeerPair waits for, is emitted
  // only after setup succeeds.
  if (role == "agent") {
    if (auto st = p->agentSetup(); !st) {
      emit({{"ev", "fatal"}, {"err", st.errorText()}});
      return 1;
    }
  } else {
    auto r = p->operatorSetup();
    if (!r) {
      emit({{"ev", "fatal"}, {"err", r.errorText()}});
      return 1;
    }
    input = *r;
  }
  emit({{"ev", "ready"}});

  std::string line;
  // Reads until stdin closes or "exit" arrives. Lines that are not objects, and unknown commands,
  // are ignored without a reply.
  while (std::getline(std::cin, line)) {
    json cmd = json::parse(line, nullptr, false);
    if (cmd.is_discarded() || !cmd.is_object()) continue;
    const std::string name = cmd.value("cmd", "");
    if (name == "offer") {
      emit({{"ev", "result"}, {"cmd", name}, {"err", errText(p->agentCreateOffer())}});
    } else if (name == "signal") {
      const std::string kind = cmd.value("kind", "");
      // Only failures are reported, as "signal-error"; a successful apply emits nothing.
      if (auto st = velmor::webrtc::testing::applySignal(*p, kind, cmd.value("data", "")); !st) {
        emit({{"ev", "signal-error"}, {"kind", kind}, {"err", st.errorText()}});
      }
    } else if (name == "send") {
      const std::string what = cmd.value("what", "");
      const std::string data = cmd.value("data", "");
      std::vector<uint8_t> bytes;
      // An absent or undecodable b64 leaves bytes empty.
      if (cmd.contains("b64"))
        bytes = velmor::base64Decode(cmd.value("b64", "")).value_or(std::vector<uint8_t>{});
      // The default error remains only when what matches none of the six targets.
      velmor::Status st = velmor::Error{"unknown send target"};
      if (what == "chat") st = p->sendChat(data);
      if (what == "control") st = p->sendControl(data);
      if (what == "file-control") st = p->sendFileControl(data);
      if (what == "file-chunk") st = p->sendFileChunk(bytes);
      if (what == "input-text") st = input ? input->sendText(data) : velmor::Error{"no input channel"};
      if (what == "input-binary") st = input ? input->sendBinary(bytes) : velmor::Error{"no input channel"};
      emit({{"ev", "result"}, {"cmd", name}, {"what", what}, {"err", errText(st)}});
    } else if (name == "status") {
      json status = {{"ev", "status"}};
      // A label reads true only when its channel exists and is open. These are the same four
      // labels the harness checks locally.
      for (const char* label : {"chat", "files", "control", "input"}) {
        auto ch = p->channel(label);
        status[label] = ch && ch->isOpen();
      }
      emit(status);
    } else if (name == "echo") {
      echo = cmd.value("on", false);
      emit({{"ev", "result"}, {"cmd", name}, {"err", ""}});
    } else if (name == "close") {
      emit({{"ev", "result"}, {"cmd", name}, {"err", errText(p->close())}});
    } else if (name == "exit") {
      break;
    }
  }
  // The input channel is released before the Peer is destroyed, and then "exited" is reported.
  input.reset();
  peer.reset();
  emit({{"ev", "exited"}});
  return 0;
}
