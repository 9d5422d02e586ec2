#include "tests/support/bridge_client.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace velmor::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct BridgeClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::thread reader;
  std::mutex mu;
  std::mutex writeMu;
  std::condition_variable cv;
  std::deque<nlohmann::json> answers;
  std::deque<std::pair<std::string, nlohmann::json>> events;
  int64_t nextId = 1;
  bool closed = false;
};

BridgeClient::BridgeClient(int port, const std::string& token) : impl_(std::make_unique<Impl>()) {
  tcp::resolver resolver(impl_->io);
  asio::connect(impl_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  impl_->ws.read_message_max(64u << 20);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port),
                      token.empty() ? "/bridge" : "/bridge?token=" + token);
  impl_->reader = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      impl->ws.read(buf, ec);
      if (ec) break;
      auto msg = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      std::lock_guard lock(impl->mu);
      if (msg.contains("event")) {
        impl->events.emplace_back(msg["event"].get<std::string>(), msg.value("payload", nlohmann::json()));
      } else if (msg.contains("id")) {
        impl->answers.push_back(std::move(msg));
      }
      impl->cv.notify_all();
    }
    std::lock_guard lock(impl->mu);
    impl->closed = true;
    impl->cv.notify_all();
  });
}

BridgeClient::~BridgeClient() {
  // Shutting down wakes the reader's blocking read; the socket is closed only once the reader is
  // gone, since closing it under a read on another thread is a data race on the socket.
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  if (impl_->reader.joinable()) impl_->reader.join();
  impl_->ws.next_layer().close(ec);
}

std::unique_ptr<BridgeClient> BridgeClient::fromDataDir(const std::filesystem::path& dataDir,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(dataDir / "bridge.json");
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_discarded() && j.contains("port")) {
      try {
        return std::make_unique<BridgeClient>(j["port"].get<int>(), j["token"].get<std::string>());
      } catch (const std::exception&) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("no bridge in " + dataDir.string());
}

CallAnswer BridgeClient::call(const std::string& name, nlohmann::json args,
                              std::chrono::milliseconds timeout) {
  int64_t id;
  {
    std::lock_guard lock(impl_->mu);
    id = impl_->nextId++;
  }
  nlohmann::json msg{{"id", id}, {"call", name}, {"args", std::move(args)}};
  {
    std::lock_guard lock(impl_->writeMu);
    impl_->ws.write(asio::buffer(msg.dump()));
  }
  return waitAnswer(id, timeout);
}

bool BridgeClient::sendText(const std::string& text) {
  std::lock_guard lock(impl_->writeMu);
  beast::error_code ec;
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

CallAnswer BridgeClient::waitAnswer(const nlohmann::json& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  auto& answers = impl_->answers;
  auto found = answers.end();
  impl_->cv.wait_for(lock, timeout, [&] {
    found = std::find_if(answers.begin(), answers.end(),
                         [&](const nlohmann::json& a) { return a.at("id") == id; });
    return found != answers.end() || impl_->closed;
  });
  if (found == answers.end()) return CallAnswer{false, nullptr, "no answer"};
  const nlohmann::json answer = std::move(*found);
  answers.erase(found);
  return CallAnswer{answer.value("ok", false), answer.value("result", nlohmann::json()),
                    answer.value("error", std::string())};
}

std::optional<nlohmann::json> BridgeClient::waitEvent(const std::string& name,
                                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  std::optional<nlohmann::json> found;
  impl_->cv.wait_for(lock, timeout, [&] {
    for (auto it = impl_->events.begin(); it != impl_->events.end(); ++it) {
      if (it->first == name) {
        found = it->second;
        impl_->events.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

bool BridgeClient::sawEvent(const std::string& name) {
  std::lock_guard lock(impl_->mu);
  for (const auto& e : impl_->events) {
    if (e.first == name) return true;
  }
  return false;
}

bool bridgeRefuses(int port, const std::string& token) {
  try {
    BridgeClient c(port, token);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace velmor::test
