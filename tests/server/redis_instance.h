// A private Redis for tests: redis-server on a free loopback port, nothing saved to disk.
#pragma once

#include <memory>
#include <string>

namespace velmor::testsupport {

class RedisInstance {
 public:
  // Null, with the reason in `whyNot`, when redis-server is not installed or does not come up.
  static std::unique_ptr<RedisInstance> start(std::string* whyNot);
  ~RedisInstance();

  // redis://127.0.0.1:PORT/0
  std::string url() const;
  int port() const { return port_; }

 private:
  RedisInstance() = default;
  int port_ = 0;
  int pid_ = -1;
  std::string dir_;
};

}  // namespace velmor::testsupport
