#include "tests/support/http_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cstring>
#include <stdexcept>

namespace velmor::test {

HttpResponder::HttpResponder(std::function<Reply(const RecordedRequest&)> handler)
    : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("responder listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpResponder::~HttpResponder() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
  for (auto& w : workers_) w.join();
}

std::vector<RecordedRequest> HttpResponder::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpResponder::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpResponder::handle(int fd) {
  std::string data;
  char buf[8192];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = data.substr(0, headerEnd);
      for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
        pos += 2;
        if (::strncasecmp(head.c_str() + pos, "content-length:", 15) == 0) {
          contentLength = std::strtoul(head.c_str() + pos + 15, nullptr, 10);
        }
      }
    }
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
  }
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
  const Reply reply = handler_(req);
  if (reply.hang) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                    "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n";
  if (req.method != "HEAD") out += reply.body;
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace velmor::test
