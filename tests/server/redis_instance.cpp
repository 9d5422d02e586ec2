#include "tests/server/redis_instance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "server/cluster/redis_link.h"
#include "tests/server/free_port.h"

namespace velmor::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRedisServer = "/usr/bin/redis-server";

}  // namespace

std::unique_ptr<RedisInstance> RedisInstance::start(std::string* whyNot) {
  if (!fs::exists(kRedisServer)) {
    *whyNot = "redis-server not installed (Debian package redis-server)";
    return nullptr;
  }
  std::unique_ptr<RedisInstance> r(new RedisInstance());
  std::string tmpl = (fs::temp_directory_path() / "velmor-redis-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    *whyNot = "mkdtemp failed";
    return nullptr;
  }
  r->dir_ = tmpl;
  r->port_ = freeLoopbackPort();
  std::vector<std::string> args{kRedisServer, "--port",       std::to_string(r->port_),
                                "--bind",     "127.0.0.1",    "--save",
                                "",           "--appendonly", "no",
                                "--dir",      tmpl,           "--daemonize",
                                "no",         "--loglevel",   "warning"};
  // The child's freopen would write out whatever the parent has buffered a second time.
  std::fflush(nullptr);
  r->pid_ = fork();
  if (r->pid_ == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const server::cluster::RedisAddress address{"127.0.0.1", static_cast<uint16_t>(r->port_)};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto c = server::cluster::connectRedis(address, 1000)) {
      if (auto pong = server::cluster::commandOn(c->get(), {"PING"}); pong) return r;
    }
    if (waitpid(r->pid_, nullptr, WNOHANG) == r->pid_) {
      r->pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  *whyNot = "redis-server did not accept connections";
  return nullptr;
}

RedisInstance::~RedisInstance() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string RedisInstance::url() const {
  return "redis://127.0.0.1:" + std::to_string(port_) + "/0";
}

}  // namespace velmor::testsupport
