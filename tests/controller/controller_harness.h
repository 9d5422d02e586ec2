// A session controller on fake services (recorded signalling, fake peers and screen) and a real
// SQLite database, with the UI events it emits kept for the test.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/internal/controller/session_controller.h"
#include "tests/controller/fake_peer.h"
#include "tests/fakes/fake_capturer.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// Keeps every signal the controller sends, in send order, under a mutex so a test can read them
// while sends happen on another thread. Each send succeeds and returns an empty Status.
class RecordingChannel final : public controller::SignalChannel {
 public:
  Status send(proto::SignalKind kind, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    sent_.emplace_back(kind, payload);
    return {};
  }
  // Returns a copy taken under the lock, so the caller can iterate it while later sends keep
  // arriving.
  std::vector<std::pair<proto::SignalKind, nlohmann::ordered_json>> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<proto::SignalKind, nlohmann::ordered_json>> sent_;
};

// Members are destroyed in reverse declaration order, so `ctl` goes first, before `mu`, `events`,
// `clock`, `peers` and `hash`, which the callbacks below capture through `this`.
struct ControllerHarness {
  // An empty hash is the default. The password test cases refuse a password request when no hash
  // is set.
  explicit ControllerHarness(std::string passwordHash = "") : hash(std::move(passwordHash)) {
    // Each harness opens its own database file in a fresh temporary directory, so every test
    // starts from a new schema.
    database = db::Database::open(dir / "app.db").value();
    controller::ControllerDeps deps;
    deps.deviceId = "111111111";
    deps.signals = signals;
    // Called once per session. Every session takes its peer from the same `peers` factory, so
    // `peers.at(i)` is the i-th session created.
    deps.sessionServices = [this] {
      session::Services s;
      s.openPeer = peers.factory();
      s.openCapturer = []() -> Result<std::unique_ptr<platform::Capturer>> {
        return std::unique_ptr<platform::Capturer>(new FakeCapturer(64, 48));
      };
      return s;
    };
    // Reads `hash` when called, not when the controller is built.
    deps.unattendedPasswordHash = [this] { return hash; };
    deps.database = database;
    deps.chat = std::make_shared<chat::Store>(database);
    // Records each UI event in emit order under `mu`. `eventsNamed` and `eventCount` take the same
    // lock to read it.
    deps.emit = [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, payload);
    };
    // Time only moves when the test calls `advance`, starting from the wall time at construction.
    deps.now = [this] {
      std::lock_guard lock(mu);
      return clock;
    };
    ctl = std::make_unique<controller::SessionController>(std::move(deps));
  }
  // `ctl` is declared last, so after shutdown it is also destroyed first, while everything its
  // callbacks use still exists.
  ~ControllerHarness() { ctl->shutdown(); }

  // A relayed message as our server delivers it: stamped with its sender.
  void deliver(proto::SignalKind kind, nlohmann::json payload, const std::string& from) {
    // An empty `from` leaves the payload unstamped, which models a server that does not add the
    // sender.
    if (!from.empty()) payload["from_device_id"] = from;
    ctl->onSignal(kind, proto::Envelope{std::string(proto::kindName(kind)), std::move(payload)});
  }
  void deliverSignal(proto::SignalKind kind, const std::string& data, const std::string& from,
                     const std::string& track = "") {
    // Addressed to the harness's own device id, the one given to the controller above. `track` is
    // added only when it is non-empty.
    nlohmann::json p{{"target_device_id", "111111111"}, {"data", data}};
    if (!track.empty()) p["track"] = track;
    deliver(kind, std::move(p), from);
  }
  // A request for a session as the person here sees it ("confirm"), from `from`.
  void requestFrom(const std::string& from, const std::string& mode = "confirm") {
    deliver(proto::SignalKind::kConnectRequest, {{"target_device_id", "111111111"}, {"mode", mode}}, from);
    settle();
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu);
    clock += d;
  }
  std::vector<nlohmann::json> eventsNamed(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }
  // Waits until everything posted to the controller so far has run.
  void settle() { (void)ctl->remoteSysinfo(); }
  // For work that leaves the executor (an ICE fetch) and comes back: waits until `done` holds.
  bool waitUntil(const std::function<bool()>& done) {
    // At most 500 rounds with a 10 ms sleep each, so roughly five seconds plus settle time. On
    // timeout it returns false for the caller to assert on.
    for (int i = 0; i < 500; ++i) {
      settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int eventCount(const std::string& name) {
    std::lock_guard lock(mu);
    int n = 0;
    // The bool comparison adds 0 or 1.
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  int64_t historyRows(bool open) {
    // A row with ended_at NULL is a session still running. A failed query gives -1, which never
    // equals an expected 0 or 1.
    auto n = database->scalar(open ? "SELECT COUNT(*) FROM session_history WHERE ended_at IS NULL"
                                   : "SELECT COUNT(*) FROM session_history WHERE ended_at IS NOT NULL");
    return n ? *n : -1;
  }

  TempDir dir;
  std::string hash;
  std::shared_ptr<db::Database> database;
  FakePeerFactory peers;
  std::shared_ptr<RecordingChannel> signals = std::make_shared<RecordingChannel>();
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  std::unique_ptr<controller::SessionController> ctl;
};

}  // namespace velmor::test
