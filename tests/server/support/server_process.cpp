/*
 * Runs the server binary as a child process for tests and follows its log output. start builds the
 * child's environment, forks and execs it with stdout on a pipe; a reader thread splits that
 * output into lines, echoes them to stderr, keeps them and takes the port from the "server
 * listening" line, while start waits on the condition variable until a port appears or the output
 * ends. mu guards the lines, port and closed flag shared by both threads. stop, kill and the
 * destructor reap the child and join the reader, and restart reuses the port and data directory.
 */
#include "tests/server/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace velmor::testsupport {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 10s;

// The server's own settings are never inherited from the developer's shell: each test states its own.
bool isServerSetting(std::string_view entry) {
  for (std::string_view prefix : {"VELMOR_", "DATABASE_URL=", "TURN_SECRET=", "TURN_URLS="}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<uint16_t> listeningPort(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || j.value("msg", "") != "server listening") return std::nullopt;
  const std::string addr = j.value("addr", "");
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return static_cast<uint16_t>(std::stoi(addr.substr(colon + 1)));
}

}  // namespace

struct ServerProcess::Impl {
  std::string binary;
  Options options;
  std::filesystem::path dataDir;
  bool tls = false;

  pid_t pid = -1;
  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  uint16_t port = 0;
  bool outputClosed = false;

  void start() {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd server except the write end copied onto
    // stdout, so the reader sees end of file once the server's stdout closes.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!isServerSetting(*e)) env.emplace_back(*e);
    }
    // Test settings come after the inherited environment; restart sets options.port to the
    // previous port so clients can reconnect at the same address.
    env.push_back("VELMOR_LISTEN=127.0.0.1:" + std::to_string(options.port));
    env.push_back("VELMOR_DATA_DIR=" + dataDir.string());
    for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {binary.data(), nullptr};

    {
      // Reset before forking so that after a restart the wait below cannot succeed on the previous
      // run's port or closed flag; lines is kept, so logLines spans every run.
      std::lock_guard lock(mu);
      port = 0;
      outputClosed = false;
    }
    pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      execve(argv[0], argv, envp.data());
      std::perror("execve velmor-server");
      _exit(127);
    }
    // The parent must close its write end, or the reader would never see end of file.
    close(fds[1]);
    reader = std::thread([this, fd = fds[0]] { readOutput(fd); });

    std::unique_lock lock(mu);
    const bool up = cv.wait_for(lock, kStartTimeout, [this] { return port != 0 || outputClosed; });
    if (port != 0) return;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    lock.unlock();
    // The lock is released first because waitExit joins the reader, which needs mu to finish its
    // last line.
    killAndWait();
    throw std::runtime_error(
        std::string(up ? "velmor-server exited before listening" : "velmor-server did not start") + ":\n" +
        out);
  }

  // A trailing fragment without a newline stays in pending and is dropped at end of file.
  void readOutput(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::fprintf(stderr, "[velmor-server] %s\n", line.c_str());
        auto p = listeningPort(line);
        // Only the first listening port is taken, and each line wakes start.
        std::lock_guard lock(mu);
        if (p && port == 0) port = *p;
        lines.push_back(std::move(line));
        cv.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mu);
    outputClosed = true;
    cv.notify_all();
  }

  // Polls every 10 ms until the child exits or the limit passes, then kills it with SIGKILL and
  // blocks until it is reaped. Returns the exit code, or -1 when the child died from a signal or
  // none is running.
  int waitExit(std::chrono::steady_clock::duration limit) {
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid = -1;
    if (reader.joinable()) reader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void killAndWait() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitExit(kStopTimeout);
  }
};

// A non-empty VELMOR_TLS_CERT switches url() to https. The data directory comes from mkdtemp, so
// it is unique and private; if start throws it is removed here, because a throwing constructor
// never runs the destructor.
ServerProcess::ServerProcess(const std::string& binDir, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->binary = (std::filesystem::path(binDir) / "velmor-server").string();
  for (const auto& [k, v] : options.env) {
    if (k == "VELMOR_TLS_CERT" && !v.empty()) impl_->tls = true;
  }
  impl_->options = std::move(options);
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-server-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  impl_->dataDir = tmpl;
  try {
    impl_->start();
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->dataDir, ec);
    throw;
  }
}

ServerProcess::~ServerProcess() {
  impl_->killAndWait();
  std::error_code ec;
  std::filesystem::remove_all(impl_->dataDir, ec);
}

uint16_t ServerProcess::port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

std::string ServerProcess::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

const std::filesystem::path& ServerProcess::dataDir() const {
  return impl_->dataDir;
}

// SIGTERM asks the server to shut down itself; waitExit escalates to SIGKILL after kStopTimeout.
int ServerProcess::stop() {
  if (impl_->pid <= 0) return -1;
  ::kill(impl_->pid, SIGTERM);
  return impl_->waitExit(kStopTimeout);
}

void ServerProcess::kill() {
  impl_->killAndWait();
}

void ServerProcess::restart() {
  const uint16_t previous = port();
  if (impl_->pid > 0) stop();
  impl_->options.port = previous;
  impl_->start();
}

// Reaps an exited child on the way, so pid() reads -1 afterwards and the reader thread is joined.
bool ServerProcess::running() const {
  if (impl_->pid <= 0) return false;
  if (waitpid(impl_->pid, nullptr, WNOHANG) == 0) return true;
  impl_->pid = -1;
  if (impl_->reader.joinable()) impl_->reader.join();
  return false;
}

int ServerProcess::pid() const {
  return impl_->pid;
}

std::vector<std::string> ServerProcess::logLines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

}  // namespace velmor::testsupport
