#include "server/server_app.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "server/account/account_routes.h"
#include "server/ai/ai_routes.h"
#include "server/ai/ai_store.h"
#include "server/byte_budgets.h"
#include "server/cluster/cluster_relay.h"
#include "server/cluster/shared_limits.h"
#include "server/cluster/shared_pending_answers.h"
#include "server/device_auth.h"
#include "server/http_routes.h"
#include "server/http_session.h"
#include "server/net_context.h"
#include "server/rate_limiter.h"
#include "server/registry.h"
#include "server/relay.h"
#include "server/release_catalog.h"
#include "server/session_grants.h"
#include "server/signaling_router.h"
#include "server/store_factory.h"

namespace velmor::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Store calls are short; two threads keep one slow query from holding up every registration.
constexpr int kBlockingThreads = 2;
// One network thread: relaying a message costs a few microseconds, and on small machines handing messages
// between threads (wakeups, strand hops) costs more than a second thread gains. Store calls and other
// blocking work never run on it.
constexpr int kNetworkThreads = 1;
// How long open WebSockets get to finish their closing handshake at shutdown.
constexpr auto kShutdownGrace = 2s;
// With instances sharing Redis, relaying a message waits on a few Redis round trips; these threads do
// that waiting, so the network thread never does and many messages are in flight at once.
constexpr int kRelayThreads = 8;

std::string defaultInstanceId() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) std::snprintf(host, sizeof host, "server");
  std::string id;
  for (const char* p = host; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    id.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '-');
  }
  return id + "-" + std::to_string(getpid());
}

Result<std::unique_ptr<asio::ssl::context>> loadTls(const Config& cfg) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(cfg.tlsCert.string(), ec);
  if (ec) return Error{"load TLS certificate " + cfg.tlsCert.string() + ": " + ec.message()};
  ctx->use_private_key_file(cfg.tlsKey.string(), asio::ssl::context::pem, ec);
  if (ec) return Error{"load TLS key " + cfg.tlsKey.string() + ": " + ec.message()};
  return ctx;
}

}  // namespace

struct ServerApp::Impl {
  explicit Impl(Config c)
      : cfg(std::move(c)),
        ioc(kNetworkThreads),
        blocking(kBlockingThreads),
        streams(cfg.ai.maxStreams),
        acceptor(ioc),
        signals(ioc, SIGINT, SIGTERM),
        releases(cfg.releaseFile),
        messageLimiter(cfg.messageRate) {}

  Config cfg;
  asio::io_context ioc;
  asio::thread_pool blocking;
  // One thread per answer being streamed: each blocks on the assistant service for up to its timeout.
  asio::thread_pool streams;
  // Relaying through Redis: only an instance among several has it.
  std::unique_ptr<asio::thread_pool> relayPool;
  std::atomic<bool> stopping{false};
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::unique_ptr<asio::ssl::context> tls;
  Stores stores;
  std::unique_ptr<DeviceAuth> auth;
  std::unique_ptr<account::AccountRoutes> accounts;
  std::unique_ptr<ai::AiStore> aiStore;
  std::unique_ptr<ai::AiRoutes> assistant;
  ReleaseCatalog releases;
  Registry registry;
  KeyedRateLimiter messageLimiter;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<ConnectLimit> connectLimit;
  std::unique_ptr<ByteLimit> byteLimit;
  std::unique_ptr<SessionGrants> grants;
  std::unique_ptr<ai::PendingAnswerStore> pendingAnswers;
  std::unique_ptr<HttpRoutes> routes;
  std::unique_ptr<SignalingRouter> router;
  std::unique_ptr<NetContext> net;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(ioc)),
                                                         asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: wait a little rather than spin.
        log::warn("accept failed", {{"err", ec.message()}});
        asio::steady_timer pause(ioc, 50ms);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      startHttpSession(std::move(socket), *net);
    }
  }

  // Alone, everything stays in this process; among several instances, presence, limits, grants and the
  // assistant's unread answers live in the shared Redis.
  Status joinRelay() {
    if (!cfg.clustered()) {
      relay = std::make_unique<LocalRelay>(registry);
      connectLimit = std::make_unique<LocalConnectLimit>(cfg.connectLimits);
      byteLimit = std::make_unique<LocalByteLimit>();
      grants = std::make_unique<MemorySessionGrants>();
      pendingAnswers = std::make_unique<ai::MemoryPendingAnswers>();
      return {};
    }
    auto address = cluster::parseRedisUrl(cfg.redisUrl);
    if (!address) return address.error();
    const std::string id = cfg.instanceId.empty() ? defaultInstanceId() : cfg.instanceId;
    auto shared = cluster::ClusterRelay::start(*address, id, registry);
    if (!shared) return shared.error();
    if (!cfg.postgres())
      log::warn("REDIS_URL without DATABASE_URL: devices registered here are unknown to other instances");
    auto& link = (*shared)->link();
    connectLimit = std::make_unique<cluster::SharedConnectLimit>(link, cfg.connectLimits, id);
    byteLimit = std::make_unique<cluster::SharedByteLimit>(link);
    grants = std::make_unique<cluster::SharedSessionGrants>(link, id);
    pendingAnswers = std::make_unique<cluster::SharedPendingAnswers>(link);
    relay = std::move(*shared);
    relayPool = std::make_unique<asio::thread_pool>(kRelayThreads);
    log::info("joined instances", {{"instance", id}, {"redis", address->where()}});
    return {};
  }

  asio::awaitable<void> shutdown() {
    log::info("server stopping", {{"connections", registry.size()}});
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& conn : registry.snapshot()) conn->close(CloseReason::kShutdown);
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    while (registry.size() > 0 && std::chrono::steady_clock::now() < deadline) {
      asio::steady_timer tick(ioc, 20ms);
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    ioc.stop();
  }
};

ServerApp::ServerApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServerApp::~ServerApp() {
  if (impl_) {
    impl_->stopping = true;
    impl_->ioc.stop();
    impl_->blocking.join();
    if (impl_->relayPool) impl_->relayPool->join();
    // Producers see their streams closed and return; the assistant's routes they use go after this.
    impl_->streams.join();
  }
}

Result<std::unique_ptr<ServerApp>> ServerApp::create(Config cfg) {
  auto impl = std::make_unique<Impl>(std::move(cfg));
  const Config& c = impl->cfg;
  if (c.tls()) {
    auto tls = loadTls(c);
    if (!tls) return tls.error();
    impl->tls = std::move(*tls);
  }
  auto stores = openStores(c);
  if (!stores) return stores.error();
  impl->stores = std::move(*stores);
  if (auto st = impl->releases.load(); !st) return st.error();
  if (!c.turnSecret.empty() && c.turnUrls.empty()) log::warn("TURN_SECRET is set but TURN_URLS is empty");
  impl->auth = std::make_unique<DeviceAuth>(*impl->stores.devices);
  auto accounts = account::AccountRoutes::create(c, *impl->stores.accounts);
  if (!accounts) return accounts.error();
  impl->accounts = std::move(*accounts);
  // Before the assistant: where its unread answers wait depends on whether instances share Redis.
  if (auto st = impl->joinRelay(); !st) return st.error();
  impl->aiStore = ai::makeAiStore(impl->stores.db);
  impl->assistant = std::make_unique<ai::AiRoutes>(c, *impl->auth, *impl->aiStore, *impl->pendingAnswers);
  if (c.ai.configured()) {
    log::info("assistant configured", {{"upstream", c.ai.upstreamUrl},
                                       {"model", c.ai.model},
                                       {"vision", c.ai.vision},
                                       {"credits", c.ai.unlimited ? "unlimited" : "metered"}});
  }
  impl->routes = std::make_unique<HttpRoutes>(c, *impl->auth, *impl->relay, impl->releases,
                                              impl->accounts.get(), impl->assistant.get());
  impl->router = std::make_unique<SignalingRouter>(
      *impl->relay, RelayGuards{impl->messageLimiter, *impl->connectLimit, *impl->byteLimit, *impl->grants});
  impl->net = std::make_unique<NetContext>(
      NetContext{c, *impl->routes, *impl->auth, impl->registry, *impl->relay, *impl->router, impl->blocking,
                 impl->relayPool.get(), impl->tls.get(), impl->streams, impl->stopping});
  return std::unique_ptr<ServerApp>(new ServerApp(std::move(impl)));
}

Result<std::string> ServerApp::listen() {
  Impl& s = *impl_;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(s.cfg.listenHost, ec);
  if (ec) return Error{"VELMOR_LISTEN: invalid address " + s.cfg.listenHost};
  const tcp::endpoint endpoint(address, s.cfg.listenPort);
  const std::string where = hostPort(s.cfg.listenHost, s.cfg.listenPort);
  if (s.acceptor.open(endpoint.protocol(), ec); ec) return Error{"listen " + where + ": " + ec.message()};
  // Lets a restarted server take its port back while old connections sit in TIME_WAIT.
  s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (s.acceptor.bind(endpoint, ec); ec) return Error{"listen " + where + ": " + ec.message()};
  if (s.acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return Error{"listen " + where + ": " + ec.message()};
  }
  const auto bound = s.acceptor.local_endpoint();
  return hostPort(bound.address().to_string(), bound.port());
}

void ServerApp::run() {
  Impl& s = *impl_;
  asio::co_spawn(s.ioc, s.acceptLoop(), asio::detached);
  s.signals.async_wait([&s](boost::system::error_code ec, int) {
    if (!ec) asio::co_spawn(s.ioc, s.shutdown(), asio::detached);
  });
  std::vector<std::jthread> threads;
  for (int i = 1; i < kNetworkThreads; ++i) threads.emplace_back([&s] { s.ioc.run(); });
  s.ioc.run();
  threads.clear();
  s.blocking.join();
  if (s.relayPool) s.relayPool->join();
  s.streams.join();
}

}  // namespace velmor::server
