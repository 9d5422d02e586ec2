/*
 * Implements the two-process harness: RemotePeer launches the probe, passes the local Peer's
 * signals to it as "signal" commands, and runs a reader thread that applies the probe's signals to
 * whichever Peer is routed and queues every other event for waitFor. Signals that arrive before a
 * Peer is routed are held and replayed in order by routeTo. LocalEvents records the local Peer's
 * callbacks under one mutex. PeerPair ties these together: construction sets up the local role and
 * waits for the probe's "ready", connect routes signals and starts the offer from the agent side,
 * and destruction unroutes before tearing the Peer down.
 */
#include "tests/webrtc/peer_pair.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/webrtc/signal_routing.h"

namespace velmor::webrtc::testing {

using nlohmann::json;

// pred is checked first, so a condition that already holds returns at once. The deadline is
// checked only after a false result, so pred runs at least once even with a zero timeout; polling
// is every 2 ms.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

namespace {
// The atomic counter keeps paths unique across probes in one process, and the pid keeps them
// unique across processes. For example, pid 4242's first probe, run as operator, logs to
// /tmp/webrtc_probe_4242_0_operator.log.
std::string tempPath(const std::string& role) {
  static std::atomic<int> counter{0};
  return "/tmp/webrtc_probe_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + role +
         ".log";
}
}  // namespace

// SIGPIPE is ignored so a write to a dead probe fails instead of ending the test process. The
// reader thread starts last because readLoop uses process_.
RemotePeer::RemotePeer(const std::string& role, const std::vector<std::string>& extraArgs)
    : stderrPath_(tempPath(role)) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv = {WEBRTC_PEER_PROBE, "--role", role, "--target", "test-process"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  process_ = std::make_unique<test::LineProcess>(
      test::LineProcess::Options{.argv = argv, .stderrPath = stderrPath_});
  reader_ = std::thread([this] { readLoop(); });
}

// Unrouting first means no signal is applied to a Peer the owner may be about to destroy, and it
// waits for any apply already under way. The probe is then asked to exit and its stdin closed,
// with a kill after 10 s. reader_ can be joined once readLine stops returning lines.
RemotePeer::~RemotePeer() {
  routeTo(nullptr);
  send({{"cmd", "exit"}});
  process_->closeInput();
  if (process_->wait(10s) == -1) process_->kill(SIGKILL);
  process_->wait(5s);
  reader_.join();
  unlink(stderrPath_.c_str());
}

void RemotePeer::send(const json& cmd) {
  process_->writeLine(cmd.dump());
}

void RemotePeer::routeTo(Peer* peer) {
  // Held signals are replayed under the routing lock so that newer ones cannot overtake them.
  std::lock_guard route(routeMu_);
  // Held signals are taken under mu_ in the same step that sets route_. So the reader either
  // queued a signal before the swap, and it is replayed here, or it sees the new route and applies
  // the signal itself once routeMu_ is free. With a null peer nothing is swapped out.
  std::vector<std::pair<std::string, std::string>> held;
  {
    std::lock_guard lock(mu_);
    route_ = peer;
    if (peer) held.swap(heldSignals_);
  }
  for (const auto& [kind, data] : held) {
    // Failures are recorded, not returned, the same way readLoop records them.
    if (Status st = applySignal(*peer, kind, data); !st) {
      std::lock_guard lock(mu_);
      routingErrors_.push_back(kind + ": " + st.errorText());
    }
  }
}

// Only kind and data reach the probe; the second argument is dropped. A failed write, as when the
// probe has exited, becomes an error Status.
MessageSender RemotePeer::sender() {
  return [this](std::string_view kind, const std::string&, const std::string& data) -> Status {
    if (!process_->writeLine(json{{"cmd", "signal"}, {"kind", kind}, {"data", data}}.dump())) {
      return Error{"probe is gone"};
    }
    return Status::success();
  };
}

// Runs until readLine yields nothing. Lines that are not JSON are skipped. Signal events never
// reach events_: they are applied or held. routeMu_ is always taken before mu_, here and in
// routeTo, and the apply runs outside mu_ so waitFor and count stay usable meanwhile.
void RemotePeer::readLoop() {
  for (;;) {
    auto line = process_->readLine(24h);
    if (!line) break;
    json ev = json::parse(*line, nullptr, false);
    if (ev.is_discarded()) continue;
    if (ev.value("ev", "") == "signal") {
      const std::string kind = ev.value("kind", "");
      const std::string data = ev.value("data", "");
      std::lock_guard route(routeMu_);
      Peer* peer = nullptr;
      {
        std::lock_guard lock(mu_);
        peer = route_;
        if (!peer) heldSignals_.emplace_back(kind, data);
      }
      if (peer) {
        if (Status st = applySignal(*peer, kind, data); !st) {
          std::lock_guard lock(mu_);
          routingErrors_.push_back(kind + ": " + st.errorText());
        }
      }
      continue;
    }
    // events_ and taken_ grow together, so an index means the same event in both.
    std::lock_guard lock(mu_);
    events_.push_back(std::move(ev));
    taken_.push_back(false);
    cv_.notify_all();
  }
}

// Scans oldest first and marks the first untaken match, so repeated waits for one name return
// successive events. Returns nullopt on timeout. pred runs with mu_ held, so it must not call back
// into this RemotePeer.
std::optional<json> RemotePeer::waitFor(const std::string& ev, std::chrono::milliseconds timeout,
                                        const std::function<bool(const json&)>& pred) {
  std::unique_lock lock(mu_);
  std::optional<json> found;
  cv_.wait_for(lock, timeout, [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (taken_[i] || events_[i].value("ev", "") != ev || (pred && !pred(events_[i]))) continue;
      taken_[i] = true;
      found = events_[i];
      return true;
    }
    return false;
  });
  return found;
}

// Counts every event with that name, whether or not a wait has taken it.
size_t RemotePeer::count(const std::string& ev) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& e : events_) n += e.value("ev", "") == ev;
  return n;
}

// Takes the oldest untaken "status" event, which may be the reply to an earlier request that timed
// out. On timeout the result is an empty object, which connect reads as all channels closed
// because every value defaults to false.
json RemotePeer::status() {
  send({{"cmd", "status"}});
  return waitFor("status", 5s).value_or(json::object());
}

std::vector<std::string> RemotePeer::routingErrors() const {
  std::lock_guard lock(mu_);
  return routingErrors_;
}

// Only works while the file exists; the destructor unlinks it.
std::string RemotePeer::stderrText() const {
  std::ifstream in(stderrPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the Peer's handlers with ones that append under mu. The callbacks capture `this`, so
// these events must outlive the Peer's use of them.
void LocalEvents::attach(Peer& peer) {
  peer.handlers().onChatMessage = [this](std::string m) {
    std::lock_guard lock(mu);
    chat.push_back(std::move(m));
  };
  peer.handlers().onControlMessage = [this](std::string m) {
    std::lock_guard lock(mu);
    control.push_back(std::move(m));
  };
  peer.handlers().onFileControl = [this](std::string m) {
    std::lock_guard lock(mu);
    fileControl.push_back(std::move(m));
  };
  peer.handlers().onFileChunk = [this](std::vector<uint8_t> c) {
    std::lock_guard lock(mu);
    fileChunks.push_back(std::move(c));
  };
  peer.handlers().onInputEvent = [this](std::string m) {
    std::lock_guard lock(mu);
    input.push_back(std::move(m));
  };
  peer.handlers().onControlOpen = [this] {
    std::lock_guard lock(mu);
    ++controlOpen;
  };
  peer.handlers().onDisconnect = [this] {
    std::lock_guard lock(mu);
    ++disconnects;
  };
}

PeerOptions PeerPair::loopbackOptions() {
  PeerOptions o;
  o.addLoopbackCandidates = true;
  return o;
}

// The probe takes the opposite role. Any failure throws, and the already built remote is destroyed
// during unwinding, which shuts its process down. The probe has 10 s to report "ready".
PeerPair::PeerPair(const std::string& role, PeerOptions options, std::vector<std::string> probeArgs)
    : localRole(role) {
  remote = std::make_unique<RemotePeer>(role == "agent" ? "operator" : "agent", probeArgs);
  auto created = Peer::create("probe", remote->sender(), {}, std::move(options));
  if (!created) throw std::runtime_error(created.errorText());
  peer = std::move(created.value());
  events.attach(*peer);
  if (role == "agent") {
    if (Status st = peer->agentSetup(); !st) throw std::runtime_error(st.errorText());
  } else {
    auto r = peer->operatorSetup();
    if (!r) throw std::runtime_error(r.errorText());
    input = *r;
  }
  if (!remote->waitFor("ready", 10s))
    throw std::runtime_error("probe did not start: " + remote->stderrText());
}

// Unrouting stops the reader from applying signals to peer. Then the input channel is dropped
// before peer is reset. peer is reset explicitly because events, declared after it, would
// otherwise be destroyed first while peer's handlers still point at it. remote goes last.
PeerPair::~PeerPair() {
  remote->routeTo(nullptr);
  input.reset();
  peer.reset();
  remote.reset();
}

// Requires all four labels to exist and be open, on the local side only.
bool PeerPair::allOpenLocally() const {
  for (const char* label : {"chat", "files", "control", "input"}) {
    auto ch = peer->channel(label);
    if (!ch || !ch->isOpen()) return false;
  }
  return true;
}

// Routing starts before the offer so the probe's answer and candidates reach peer. A local
// operator has the probe, as agent, make the offer. Each wait gets the full timeout, and every
// status poll can itself wait up to 5 s.
bool PeerPair::connect(std::chrono::milliseconds timeout) {
  remote->routeTo(peer.get());
  if (localRole == "agent") {
    if (!peer->agentCreateOffer()) return false;
  } else {
    remote->send({{"cmd", "offer"}});
  }
  if (!waitUntil([&] { return allOpenLocally(); }, timeout)) return false;
  return waitUntil(
      [&] {
        json s = remote->status();
        return s.value("chat", false) && s.value("files", false) && s.value("control", false) &&
               s.value("input", false);
      },
      timeout);
}

}  // namespace velmor::webrtc::testing
