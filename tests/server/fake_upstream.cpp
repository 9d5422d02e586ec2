/*
 * Serves a loopback HTTP endpoint for tests. The constructor binds a port the system picks and
 * starts an accept loop, which spawns one worker thread per connection. Each worker reads one
 * request until its body is complete, records it under the mutex, and asks the script for a reply.
 * It writes that reply piece by piece with pauses, then may hold the connection open. Each loop
 * checks the stop flag the destructor sets.
 */
#include "tests/server/fake_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velmor::test {

// The blank line after the data line ends the SSE event.
std::string deltaEvent(const std::string& text) {
  return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() +
         "\n\n";
}

std::string usageEvent(long long totalTokens) {
  return "data: " +
         nlohmann::json{{"choices", nlohmann::json::array()}, {"usage", {{"total_tokens", totalTokens}}}}
             .dump() +
         "\n\n";
}

std::string doneEvent() {
  return "data: [DONE]\n\n";
}

FakeUpstream::FakeUpstream(std::function<UpstreamScript(const RecordedRequest&)> script)
    : script_(std::move(script)) {
  // Port 0 in addr lets bind pick a free port; getsockname reads it back.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("fake upstream: listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeUpstream::~FakeUpstream() {
  // Set before shutdown so serve leaves on its next poll; workers watch the same flag.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
  // Joined after the accept thread, the only one that appends to workers_.
  for (auto& w : workers_) w.join();
}

// Returns a copy, so callers can read it while workers append.
std::vector<RecordedRequest> FakeUpstream::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeUpstream::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void FakeUpstream::handle(int fd) {
  std::string data;
  char buf[65536];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Headers are parsed once, when the blank line first appears. The search begins after each
    // CRLF, so the request line is never taken as a header.
    if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = data.substr(0, headerEnd);
      for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
        pos += 2;
        if (::strncasecmp(head.c_str() + pos, "content-length:", 15) == 0) {
          contentLength = std::strtoul(head.c_str() + pos + 15, nullptr, 10);
        }
      }
    }
    // E.g. the blank line at index 100 with Content-Length 20: done once 124 bytes are in.
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
  }
  // The peer left or a stop came before the headers ended, so nothing is recorded.
  if (headerEnd == std::string::npos) {
    ::close(fd);
    return;
  }
  RecordedRequest req;
  const std::string line = data.substr(0, data.find("\r\n"));
  req.method = line.substr(0, line.find(' '));
  req.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
  req.headers = data.substr(0, headerEnd);
  req.body = data.substr(headerEnd + 4, contentLength);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  const UpstreamScript s = script_(req);
  // No length: the body ends when the connection does, as a cut connection would end it too.
  const std::string head = "HTTP/1.1 " + std::to_string(s.status) + " X\r\nContent-Type: " + s.contentType +
                           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  // With MSG_NOSIGNAL a closed peer gives an error return, not SIGPIPE.
  bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
  for (const auto& [pause, bytes] : s.pieces) {
    if (!open || stopping_) break;
    // Sleeps in 10 ms steps, so destruction need not wait out a whole pause.
    for (auto waited = std::chrono::milliseconds(0); waited < pause && !stopping_;
         waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    open = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }
  while (s.stall && open && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    // Only a recv of zero or error ends the stall; data the client sends is read and dropped.
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace velmor::test
