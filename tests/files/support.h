// Two Managers back to back over an in-memory channel, real files in a fresh folder, and the events
// each side reported.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/files/manager.h"
#include "common/sha256.h"
#include "tests/files/memory_channel.h"

namespace velmor::filetransfer::testing {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string templ = "/tmp/velmor-files-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}
inline std::string digestOf(const fs::path& p) {
  const std::string bytes = readFile(p);
  Sha256 h;
  h.update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return h.finishHex();
}
// Every name in a folder, sorted.
inline std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The events of one side, in order.
class EventLog {
 public:
  EventSink sink() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mu_);
      if (name == kFileEventName) events_.push_back(payload);
      cv_.notify_all();
    };
  }
  // Waits for an event of `kind` (for `id` when given) and returns it; null after a generous
  // limit that only a broken build reaches.
  nlohmann::json waitFor(const std::string& kind, const std::string& id = "") {
    std::unique_lock lock(mu_);
    nlohmann::json found;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& e : events_) {
        if (e["kind"] == kind && (id.empty() || e["transferID"] == id)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The kinds reported for `id`, progress left out.
  std::vector<std::string> kinds(const std::string& id) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e["transferID"] == id && e["kind"] != "progress") out.push_back(e["kind"]);
    return out;
  }
  std::vector<nlohmann::json> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
};

// Offer timers that fire only when the test says so.
class ManualTimers {
 public:
  Scheduler scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      std::lock_guard lock(mu_);
      delays_.push_back(delay);
      pending_.push_back(std::move(fn));
    };
  }
  void fireAll() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      due.swap(pending_);
    }
    for (auto& fn : due) fn();
  }
  std::vector<std::chrono::milliseconds> delays() const {
    std::lock_guard lock(mu_);
    return delays_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::chrono::milliseconds> delays_;
};

struct Side {
  std::shared_ptr<MemoryChannel> channel;
  EventLog events;
  ManualTimers timers;
  std::unique_ptr<Manager> manager;
};

// Two devices in one session.
class Link {
 public:
  explicit Link(ManagerOptions a = {}, ManagerOptions b = {}) {
    auto [ca, cb] = MemoryChannel::pair();
    make(a_, ca, std::move(a));
    make(b_, cb, std::move(b));
  }
  ~Link() {
    // Deliveries call into the Managers, so they stop first; closing reports into the logs.
    a_.channel->stopDelivery();
    b_.channel->stopDelivery();
    a_.manager.reset();
    b_.manager.reset();
  }
  Side& a() { return a_; }
  Side& b() { return b_; }

 private:
  static void make(Side& s, std::shared_ptr<MemoryChannel> ch, ManagerOptions o) {
    s.channel = std::move(ch);
    if (!o.schedule) o.schedule = s.timers.scheduler();
    std::weak_ptr<MemoryChannel> weak = s.channel;
    s.manager = std::make_unique<Manager>([weak] { return weak.lock(); }, s.events.sink(), std::move(o));
    s.channel->setReceiver([m = s.manager.get()](std::span<const uint8_t> bytes, bool isText) {
      m->handleMessage(bytes, isText);
    });
  }

  Side a_;
  Side b_;
};

}  // namespace velmor::filetransfer::testing
