// Relay benchmark: N registered WebSocket connections to one velmor-server on loopback, paired up, with
// "webrtc-ice" messages (the bulk of real signalling) sent between partners at a target total rate.
// A short baseline run with few connections (enough that no device exceeds the server's default
// per-device rate limit) at the same total rate comes first, so the cost of holding many connections
// shows as a ratio measured on the same machine in the same run.
//
//   bench_relay [--connections N] [--rate MSG_PER_S] [--seconds S] [--baseline-seconds S]
//               [--server host:port [--server-pid PID]] [--instances 1|2] [--cluster-rate MSG_PER_S]
//
// Without --server it starts build/bin/velmor-server itself, with the registration and connect-request
// limits off (a server given with --server needs VELMOR_REGISTER_LIMIT=0 and VELMOR_CONNECT_LIMIT=0).
//
// With --instances 2 it then starts a private Redis and PostgreSQL and two instances sharing them, and
// runs the same load twice more on all N devices spread over both: once with every pair on one instance
// ("within"), once with the two devices of every pair on different instances ("across"). Last, it kills
// one instance: its devices come back to the other after the client's first back-off step, ask their
// partners again, and the bench reports how long until every session has started again and that the
// relay works. [--cluster-rate MSG_PER_S] sets the rate of the two-instance phases.
// Each pair first asks for and accepts a session, as every session starts: the server relays signals
// only between devices with an accepted request. Run it inside a network namespace holding only lo
// (unshare --net), like every test here.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "proto/envelope.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/redis_instance.h"
#include "tests/server/support/server_process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velmor::testsupport::TestDevice;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kConnectBatch = 500;
// A trickled ICE candidate as browsers send them; the relay treats the text as opaque.
constexpr const char* kCandidate =
    "candidate:842163049 1 udp 1677729535 203.0.113.5 52120 typ srflx raddr 0.0.0.0 rport 0 generation 0 "
    "ufrag EsAw network-id 1 network-cost 10";

struct Options {
  size_t connections = 10000;
  double rate = 10000;
  double seconds = 10;
  double baselineSeconds = 3;
  std::string server;      // host:port of a running server; empty starts one
  int serverPid = -1;      // with --server, for its CPU time
  int instances = 1;       // 2 adds the phases on two instances sharing Redis and PostgreSQL
  double clusterRate = 0;  // 0: the same as rate
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

struct Stats {
  std::vector<int64_t> latencyNs;
  size_t sent = 0;
  size_t errors = 0;
  bool recording = false;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(asio::io_context& ioc, TestDevice dev, Stats& stats) : ws_(ioc), dev_(std::move(dev)), stats_(stats) {}

  const std::string& id() const { return dev_.deviceId; }
  void setPartner(std::string id) { partner_ = std::move(id); }
  bool granted() const { return granted_; }
  bool registered() const { return registered_; }
  bool finished() const { return registered_ || failed_; }
  bool open() const { return registered_ && !ended_; }
  bool ended() const { return ended_ || failed_; }
  const TestDevice& device() const { return dev_; }

  asio::awaitable<void> run(tcp::endpoint ep, std::string host) {
    auto self = shared_from_this();
    if (auto [ec] = co_await ws_.next_layer().async_connect(ep, kUseTuple); ec) co_return fail("connect", ec);
    ws_.next_layer().set_option(tcp::no_delay(true));
    if (auto [ec] = co_await ws_.async_handshake(host, "/ws/signaling", kUseTuple); ec)
      co_return fail("handshake", ec);
    const std::string reg = velmor::proto::encodeEnvelope(
        velmor::proto::SignalKind::kRegister,
        velmor::proto::toJson(velmor::proto::RegisterPayload{dev_.deviceId, dev_.deviceToken}));
    if (auto [ec, n] = co_await ws_.async_write(asio::buffer(reg), kUseTuple); ec)
      co_return fail("register", ec);
    if (auto [ec, n] = co_await ws_.async_read(buffer_, kUseTuple); ec) co_return fail("registered", ec);
    if (beast::buffers_to_string(buffer_.cdata()).find("\"registered\"") == std::string::npos) {
      co_return fail("registered", beast::error_code{});
    }
    buffer_.consume(buffer_.size());
    registered_ = true;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer_, kUseTuple);
      if (ec) break;
      onMessage(beast::buffers_to_string(buffer_.cdata()));
      buffer_.consume(buffer_.size());
    }
    ended_ = true;
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (!writing_) writeNext();
  }

  void askPartner() {
    send(R"({"kind":"connect-request","payload":{"target_device_id":")" + partner_ +
         R"(","mode":"confirm"}})");
  }

 private:
  void fail(const char* step, beast::error_code ec) {
    failed_ = true;
    if (++reportedFailures < 5)
      std::fprintf(stderr, "bench_relay: %s failed: %s\n", step, ec.message().c_str());
  }

  // Finds the send time without a full JSON parse, so the client's cost stays small beside the server's.
  void onMessage(const std::string& text) {
    static constexpr std::string_view kIce = "\"kind\":\"webrtc-ice\"";
    static constexpr std::string_view kStamp = "\"data\":\"t=";
    if (text.find("\"kind\":\"connect-request\"") != std::string::npos) {
      send(R"({"kind":"connect-response","payload":{"target_device_id":")" + partner_ +
           R"(","accepted":true}})");
      return;
    }
    if (text.find("\"kind\":\"connect-response\"") != std::string::npos) {
      granted_ = true;
      return;
    }
    const auto at = text.find(kStamp);
    if (text.find(kIce) == std::string::npos || at == std::string::npos) {
      ++stats_.errors;
      if (stats_.errors < 5)
        std::fprintf(stderr, "bench_relay: unexpected message %s\n", text.substr(0, 200).c_str());
      return;
    }
    const int64_t sentAt = std::strtoll(text.c_str() + at + kStamp.size(), nullptr, 10);
    if (stats_.recording) stats_.latencyNs.push_back(nowNs() - sentAt);
  }

  void writeNext() {
    if (queue_.empty() || ended_) return;
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->queue_.pop_front();
      if (!ec) self->writeNext();
    });
  }

  static inline int reportedFailures = 0;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  TestDevice dev_;
  std::string partner_;
  Stats& stats_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool registered_ = false;
  bool granted_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

struct Result {
  double serverCpuSeconds = 0;
  double benchCpuSeconds = 0;
  size_t connections = 0;
  size_t held = 0;
  size_t sent = 0;
  size_t relayed = 0;
  size_t errors = 0;
  double seconds = 0;
  double p50us = 0;
  double p99us = 0;
  double maxUs = 0;
  double connectSeconds = 0;
  // The kill of an instance: devices that came back, and seconds from the kill until every session had
  // started again (0: not every one did).
  size_t moved = 0;
  double restartSeconds = 0;
  size_t afterKillSent = 0;
  size_t afterKillRelayed = 0;
};

// One server the devices connect to, and its process for CPU time.
struct Target {
  tcp::endpoint ep;
  int pid = -1;
};

// What runPhase does after measuring, with the index of the instance to kill.
struct KillPlan {
  size_t victim = 1;
  std::function<void()> kill;
  SteadyClock::duration backoff = std::chrono::seconds(1);
};

double processCpuSeconds(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
  const char* p = std::strrchr(buf, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr ||
      std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double selfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

// Paces "webrtc-ice" messages from every connection in turn to its partner.
asio::awaitable<void> sendAtRate(asio::io_context& ioc, std::vector<std::shared_ptr<Conn>>& conns,
                                 Stats& stats, double rate, SteadyClock::duration length) {
  const auto start = SteadyClock::now();
  asio::steady_timer tick(ioc);
  size_t next = 0;
  const size_t base = stats.sent;
  const std::string padding = kCandidate;
  for (;;) {
    const auto elapsed = SteadyClock::now() - start;
    if (elapsed >= length) break;
    const auto due = static_cast<size_t>(rate * std::chrono::duration<double>(elapsed).count());
    while (stats.sent - base < due) {
      auto& from = conns[next % conns.size()];
      auto& to = conns[(next % conns.size()) ^ 1];
      ++next;
      if (!from->open()) continue;
      std::string m = R"({"kind":"webrtc-ice","payload":{"target_device_id":")";
      m.append(to->id())
          .append(R"(","data":"t=)")
          .append(std::to_string(nowNs()))
          .append(";")
          .append(padding);
      m.append(R"("}})");
      from->send(std::move(m));
      ++stats.sent;
    }
    tick.expires_after(500us);
    co_await tick.async_wait(kUseTuple);
  }
}

double cpuOf(const std::vector<Target>& targets) {
  double sum = 0;
  for (const auto& t : targets) sum += processCpuSeconds(t.pid);
  return sum;
}

std::string hostOf(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Kills one instance, brings its devices back on the first instance after the client's back-off, has
// every pair with a device that moved ask again, and checks that messages flow.
asio::awaitable<void> killAndReturn(asio::io_context& ioc, std::vector<std::shared_ptr<Conn>>& conns,
                                    Stats& stats, const std::vector<Target>& targets,
                                    const std::function<size_t(size_t)>& placeOf, const KillPlan& plan,
                                    Result& r) {
  asio::steady_timer wait(ioc);
  const auto killedAt = SteadyClock::now();
  plan.kill();
  std::vector<size_t> moved;
  for (size_t i = 0; i < conns.size(); ++i) {
    if (placeOf(i) == plan.victim) moved.push_back(i);
  }
  // Their sockets break at once; each device waits out its back-off before connecting elsewhere.
  for (int i = 0; i < 500; ++i) {
    if (std::all_of(moved.begin(), moved.end(), [&](size_t k) { return conns[k]->ended(); })) break;
    wait.expires_after(10ms);
    co_await wait.async_wait(kUseTuple);
  }
  wait.expires_at(killedAt + plan.backoff);
  co_await wait.async_wait(kUseTuple);
  const Target& refuge = targets[plan.victim == 0 ? 1 : 0];
  for (size_t n = 0; n < moved.size(); n += kConnectBatch) {
    for (size_t m = n; m < std::min(moved.size(), n + kConnectBatch); ++m) {
      const size_t k = moved[m];
      auto fresh = std::make_shared<Conn>(ioc, conns[k]->device(), stats);
      fresh->setPartner(conns[k ^ 1]->id());
      conns[k] = fresh;
      asio::co_spawn(ioc, fresh->run(refuge.ep, hostOf(refuge.ep)), asio::detached);
    }
    while (
        !std::all_of(moved.begin() + static_cast<std::ptrdiff_t>(n),
                     moved.begin() + static_cast<std::ptrdiff_t>(std::min(moved.size(), n + kConnectBatch)),
                     [&](size_t k) { return conns[k]->finished(); })) {
      wait.expires_after(1ms);
      co_await wait.async_wait(kUseTuple);
    }
  }
  r.moved = static_cast<size_t>(
      std::count_if(moved.begin(), moved.end(), [&](size_t k) { return conns[k]->open(); }));
  // A new session for every pair that lost a device: the moved device asks, its partner accepts.
  for (size_t k : moved) {
    if (conns[k]->open()) conns[k]->askPartner();
  }
  for (int i = 0; i < 3000; ++i) {
    if (std::all_of(moved.begin(), moved.end(),
                    [&](size_t k) { return !conns[k]->open() || conns[k]->granted(); })) {
      r.restartSeconds = std::chrono::duration<double>(SteadyClock::now() - killedAt).count();
      break;
    }
    wait.expires_after(10ms);
    co_await wait.async_wait(kUseTuple);
  }
  // A short burst over the surviving instance shows the relay works for the devices that moved.
  const size_t sent0 = stats.sent;
  const size_t relayed0 = stats.latencyNs.size();
  stats.recording = true;
  co_await sendAtRate(ioc, conns, stats, 1000, std::chrono::seconds(2));
  for (int i = 0; i < 100 && stats.latencyNs.size() - relayed0 < stats.sent - sent0; ++i) {
    wait.expires_after(10ms);
    co_await wait.async_wait(kUseTuple);
  }
  r.afterKillSent = stats.sent - sent0;
  r.afterKillRelayed = stats.latencyNs.size() - relayed0;
  // The phase's own figures stay those measured before the kill.
  stats.sent = sent0;
  stats.latencyNs.resize(relayed0);
}

// `placeOf` says which target device i connects to; partners are devices 2k and 2k+1.
Result runPhase(const std::vector<TestDevice>& devices, const std::vector<Target>& targets,
                const std::function<size_t(size_t)>& placeOf, double rate, double seconds,
                const KillPlan* killPlan = nullptr) {
  asio::io_context ioc(1);
  Stats stats;
  stats.latencyNs.reserve(static_cast<size_t>(rate * seconds * 1.2) + 16);
  std::vector<std::shared_ptr<Conn>> conns;
  Result r;
  r.connections = devices.size();

  const auto connectStart = SteadyClock::now();
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        // Connect in batches so the listen backlog never overflows.
        for (size_t i = 0; i < devices.size(); i += kConnectBatch) {
          const size_t end = std::min(devices.size(), i + kConnectBatch);
          for (size_t k = i; k < end; ++k) {
            const Target& t = targets[placeOf(k)];
            conns.push_back(std::make_shared<Conn>(ioc, devices[k], stats));
            asio::co_spawn(ioc, conns.back()->run(t.ep, hostOf(t.ep)), asio::detached);
          }
          asio::steady_timer wait(ioc);
          while (!std::all_of(conns.begin() + static_cast<std::ptrdiff_t>(i), conns.end(),
                              [](const auto& c) { return c->finished(); })) {
            wait.expires_after(1ms);
            co_await wait.async_wait(kUseTuple);
          }
        }
        r.connectSeconds = std::chrono::duration<double>(SteadyClock::now() - connectStart).count();
        for (size_t i = 0; i + 1 < conns.size(); i += 2) {
          conns[i]->setPartner(conns[i + 1]->id());
          conns[i + 1]->setPartner(conns[i]->id());
          if (conns[i]->open()) conns[i]->askPartner();
        }
        const auto allGranted = [&] {
          for (size_t i = 0; i + 1 < conns.size(); i += 2) {
            if (conns[i]->open() && !conns[i]->granted()) return false;
          }
          return true;
        };
        asio::steady_timer granting(ioc);
        for (int i = 0; i < 1000 && !allGranted(); ++i) {
          granting.expires_after(10ms);
          co_await granting.async_wait(kUseTuple);
        }
        // Let the server settle after the connection storm before measuring.
        asio::steady_timer settle(ioc, 500ms);
        co_await settle.async_wait(kUseTuple);

        stats.recording = true;
        const double server0 = cpuOf(targets);
        const double self0 = selfCpuSeconds();
        const auto sendStart = SteadyClock::now();
        co_await sendAtRate(
            ioc, conns, stats, rate,
            std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds)));
        r.seconds = std::chrono::duration<double>(SteadyClock::now() - sendStart).count();
        r.serverCpuSeconds = cpuOf(targets) - server0;
        r.benchCpuSeconds = selfCpuSeconds() - self0;
        // Messages still in flight may arrive as long as they keep arriving: on a saturated machine the
        // queues drain late, and only what never comes is lost.
        asio::steady_timer drain(ioc);
        size_t seen = stats.latencyNs.size();
        auto lastProgress = SteadyClock::now();
        while (stats.latencyNs.size() < stats.sent && SteadyClock::now() - lastProgress < 2s) {
          drain.expires_after(10ms);
          co_await drain.async_wait(kUseTuple);
          if (stats.latencyNs.size() != seen) {
            seen = stats.latencyNs.size();
            lastProgress = SteadyClock::now();
          }
        }
        r.held = static_cast<size_t>(
            std::count_if(conns.begin(), conns.end(), [](const auto& c) { return c->open(); }));
        stats.recording = false;
        if (killPlan != nullptr) co_await killAndReturn(ioc, conns, stats, targets, placeOf, *killPlan, r);
        ioc.stop();
      },
      asio::detached);
  ioc.run();

  r.sent = stats.sent;
  r.relayed = stats.latencyNs.size();
  r.errors = stats.errors;
  r.p50us = percentile(stats.latencyNs, 0.50);
  r.p99us = percentile(stats.latencyNs, 0.99);
  r.maxUs =
      stats.latencyNs.empty()
          ? 0
          : static_cast<double>(*std::max_element(stats.latencyNs.begin(), stats.latencyNs.end())) / 1000.0;
  return r;
}

std::vector<TestDevice> registerDevices(const std::string& url, size_t n) {
  std::vector<TestDevice> out(n);
  std::vector<std::thread> workers;
  const size_t threads = 4;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t; i < n; i += threads) out[i] = velmor::testsupport::registerTestDevice(url);
    });
  }
  for (auto& w : workers) w.join();
  return out;
}

void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

void print(const char* name, const Result& r) {
  std::printf(
      "%-9s connections=%zu held=%zu connect_s=%.2f sent=%zu relayed=%zu errors=%zu relayed_per_s=%.0f "
      "p50_us=%.0f p99_us=%.0f max_us=%.0f server_cpu_us_per_msg=%.1f bench_cpu_us_per_msg=%.1f\n",
      name, r.connections, r.held, r.connectSeconds, r.sent, r.relayed, r.errors,
      r.seconds > 0 ? static_cast<double>(r.relayed) / r.seconds : 0.0, r.p50us, r.p99us, r.maxUs,
      r.sent > 0 ? r.serverCpuSeconds * 1e6 / static_cast<double>(r.sent) : 0.0,
      r.sent > 0 ? r.benchCpuSeconds * 1e6 / static_cast<double>(r.sent) : 0.0);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* v = argv[i + 1];
    if (flag == "--connections") {
      o.connections = std::strtoul(v, nullptr, 10);
    } else if (flag == "--rate") {
      o.rate = std::strtod(v, nullptr);
    } else if (flag == "--seconds") {
      o.seconds = std::strtod(v, nullptr);
    } else if (flag == "--baseline-seconds") {
      o.baselineSeconds = std::strtod(v, nullptr);
    } else if (flag == "--server") {
      o.server = v;
    } else if (flag == "--server-pid") {
      o.serverPid = std::atoi(v);
    } else if (flag == "--instances") {
      o.instances = std::atoi(v);
    } else if (flag == "--cluster-rate") {
      o.clusterRate = std::strtod(v, nullptr);
    } else {
      std::fprintf(stderr, "bench_relay: unknown flag %s\n", flag.c_str());
      std::exit(2);
    }
  }
  o.connections = std::max<size_t>(4, o.connections & ~size_t{1});  // whole pairs
  return o;
}

void printKill(const Result& r, size_t victims) {
  std::printf(
      "kill      moved=%zu/%zu sessions_restarted_s=%.2f after_kill_sent=%zu after_kill_relayed=%zu\n",
      r.moved, victims, r.restartSeconds, r.afterKillSent, r.afterKillRelayed);
}

// Two instances on a private Redis and PostgreSQL: pairs within one instance, pairs across the two, then
// the loss of one instance.
bool runTwoInstances(const Options& opt) {
  using velmor::testsupport::PostgresInstance;
  using velmor::testsupport::RedisInstance;
  using velmor::testsupport::ServerProcess;
  std::string why;
  auto pg = PostgresInstance::start(&why);
  if (!pg) {
    std::fprintf(stderr, "bench_relay: no PostgreSQL: %s\n", why.c_str());
    return false;
  }
  auto redis = RedisInstance::start(&why);
  if (!redis) {
    std::fprintf(stderr, "bench_relay: no Redis: %s\n", why.c_str());
    return false;
  }
  std::vector<std::unique_ptr<ServerProcess>> servers;
  std::vector<Target> targets;
  for (const char* id : {"one", "two"}) {
    servers.push_back(std::make_unique<ServerProcess>(
        VELMOR_BIN_DIR, velmor::testsupport::ServerOptions{.env = {{"VELMOR_REGISTER_LIMIT", "0"},
                                                                   {"VELMOR_CONNECT_LIMIT", "0"},
                                                                   {"DATABASE_URL", pg->url()},
                                                                   {"REDIS_URL", redis->url()},
                                                                   {"VELMOR_INSTANCE_ID", id}}}));
    targets.push_back(
        {tcp::endpoint(asio::ip::make_address("127.0.0.1"), servers.back()->port()), servers.back()->pid()});
  }
  const auto regStart = SteadyClock::now();
  const std::vector<TestDevice> devices = registerDevices(servers[0]->url(), opt.connections);
  std::printf("registered %zu devices in PostgreSQL in %.2f s\n", devices.size(),
              std::chrono::duration<double>(SteadyClock::now() - regStart).count());
  const double rate = opt.clusterRate > 0 ? opt.clusterRate : opt.rate;

  // Devices 2k and 2k+1 are partners: (i / 2) % 2 keeps a pair together, i % 2 splits it.
  const Result within = runPhase(
      devices, targets, [](size_t i) { return (i / 2) % 2; }, rate, opt.seconds);
  print("within", within);
  KillPlan plan;
  plan.victim = 1;
  plan.kill = [&] { servers[1]->kill(); };
  const Result across = runPhase(
      devices, targets, [](size_t i) { return i % 2; }, rate, opt.seconds, &plan);
  print("across", across);
  printKill(across, devices.size() / 2);

  const double p99Ratio = across.p99us / std::max(1.0, within.p99us);
  std::printf("ratio p50 across/within=%.2f p99 across/within=%.2f\n",
              across.p50us / std::max(1.0, within.p50us), p99Ratio);
  std::printf("target (p99 across instances within 2x of p99 within one): %s\n",
              p99Ratio <= 2.0 ? "met" : "MISSED");
  const bool noneLost = within.relayed == within.sent && across.relayed == across.sent;
  std::printf("target (no message lost while both instances run): %s\n", noneLost ? "met" : "MISSED");
  const bool back = across.moved == devices.size() / 2 && across.restartSeconds > 0 &&
                    across.afterKillRelayed == across.afterKillSent;
  std::printf("target (after a kill every device is back and its session starts again): %s\n",
              back ? "met" : "MISSED");
  servers[0]->stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseArgs(argc, argv);
  // Line by line, so that the servers started later do not inherit and repeat buffered output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raiseOpenFileLimit();
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < opt.connections + 64) {
    std::fprintf(stderr, "bench_relay: open file limit %llu is too low for %zu connections\n",
                 static_cast<unsigned long long>(lim.rlim_cur), opt.connections);
    return 1;
  }

  std::unique_ptr<velmor::testsupport::ServerProcess> server;
  std::string hostPort = opt.server;
  int serverPid = opt.serverPid;
  if (hostPort.empty()) {
    server = std::make_unique<velmor::testsupport::ServerProcess>(
        VELMOR_BIN_DIR, velmor::testsupport::ServerOptions{
                            .env = {{"VELMOR_REGISTER_LIMIT", "0"}, {"VELMOR_CONNECT_LIMIT", "0"}}});
    hostPort = "127.0.0.1:" + std::to_string(server->port());
    serverPid = server->pid();
  }
  const auto colon = hostPort.rfind(':');
  const tcp::endpoint ep(asio::ip::make_address(hostPort.substr(0, colon)),
                         static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));

  const auto regStart = SteadyClock::now();
  const std::vector<TestDevice> devices = registerDevices("http://" + hostPort, opt.connections);
  std::printf("registered %zu devices in %.2f s\n", devices.size(),
              std::chrono::duration<double>(SteadyClock::now() - regStart).count());

  // 100 messages per second per device at most, half the server's default limit.
  size_t few = std::max<size_t>(4, static_cast<size_t>(opt.rate / 100) + 1) & ~size_t{1};
  few = std::min(few, devices.size());
  const std::vector<Target> alone{{ep, serverPid}};
  const auto onlyOne = [](size_t) { return size_t{0}; };
  const Result baseline = runPhase({devices.begin(), devices.begin() + static_cast<std::ptrdiff_t>(few)},
                                   alone, onlyOne, opt.rate, opt.baselineSeconds);
  print("baseline", baseline);
  const Result main = runPhase(devices, alone, onlyOne, opt.rate, opt.seconds);
  print("main", main);

  const auto cpuPerMsg = [](const Result& r) {
    return r.sent > 0 ? r.serverCpuSeconds * 1e6 / static_cast<double>(r.sent) : 0.0;
  };
  const double p99Ratio = main.p99us / std::max(1.0, baseline.p99us);
  std::printf("ratio p50 main/baseline=%.2f p99 main/baseline=%.2f server_cpu main/baseline=%.2f\n",
              main.p50us / std::max(1.0, baseline.p50us), p99Ratio,
              cpuPerMsg(main) / std::max(1e-9, cpuPerMsg(baseline)));
  std::printf("target (p99 with %zu connections within 2x of p99 with %zu): %s\n", opt.connections,
              baseline.connections, p99Ratio <= 2.0 ? "met" : "MISSED");
  const bool met = main.held == opt.connections && main.relayed == main.sent && main.p99us < 5000 &&
                   static_cast<double>(main.relayed) / main.seconds >= opt.rate * 0.95;
  std::printf("target (all %zu connections held, all relayed, p99 < 5000 us at %.0f msg/s): %s\n",
              opt.connections, opt.rate, met ? "met" : "MISSED");
  if (server) server->stop();
  if (opt.instances >= 2) return runTwoInstances(opt) ? 0 : 1;
  return 0;
}
