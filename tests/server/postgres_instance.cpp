#include "tests/server/postgres_instance.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "server/postgres_store.h"
#include "tests/server/free_port.h"

namespace velmor::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string findBinDir() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(e.path() / "bin" / "postgres") && fs::exists(e.path() / "bin" / "initdb")) {
      dirs.push_back(e.path() / "bin");
    }
  }
  if (dirs.empty()) return "";
  std::sort(dirs.begin(), dirs.end());
  return dirs.back().string();
}

// Runs a program, as the postgres user when we are root (PostgreSQL refuses to run as root).
pid_t spawn(std::vector<std::string> args, const passwd* user, bool quiet) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (user != nullptr) {
    if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) _exit(126);
  }
  if (quiet) {
    freopen("/dev/null", "w", stdout);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::unique_ptr<PostgresInstance> PostgresInstance::start(std::string* whyNot) {
  const std::string bin = findBinDir();
  if (bin.empty()) {
    *whyNot = "PostgreSQL server binaries not installed (Debian package postgresql)";
    return nullptr;
  }
  const passwd* user = nullptr;
  if (geteuid() == 0) {
    user = getpwnam("postgres");
    if (user == nullptr) {
      *whyNot = "running as root and there is no postgres user";
      return nullptr;
    }
  }
  std::unique_ptr<PostgresInstance> pg(new PostgresInstance());
  std::string tmpl = (fs::temp_directory_path() / "velmor-pg-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    *whyNot = "mkdtemp failed";
    return nullptr;
  }
  pg->dir_ = tmpl;
  if (user != nullptr && chown(tmpl.c_str(), user->pw_uid, user->pw_gid) != 0) {
    *whyNot = "cannot hand the temporary folder to the postgres user";
    return nullptr;
  }
  const std::string data = tmpl + "/data";
  if (waitFor(spawn({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "--no-sync"}, user,
                    true)) != 0) {
    *whyNot = "initdb failed";
    return nullptr;
  }
  pg->port_ = freeLoopbackPort();
  pg->pid_ =
      spawn({bin + "/postgres", "-D", data, "-k", tmpl, "-h", "127.0.0.1", "-p", std::to_string(pg->port_),
             "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"},
            user, true);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto store = server::openPostgresStore(pg->url())) return pg;
    if (waitpid(pg->pid_, nullptr, WNOHANG) == pg->pid_) {
      pg->pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  *whyNot = "postgres did not accept connections";
  return nullptr;
}

PostgresInstance* PostgresInstance::shared(std::string* whyNot) {
  static std::string reason;
  static std::unique_ptr<PostgresInstance> pg = start(&reason);
  *whyNot = reason;
  return pg.get();
}

bool PostgresInstance::dropAllTables(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, "DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

PostgresInstance::~PostgresInstance() {
  if (pid_ > 0) {
    kill(pid_, SIGQUIT);  // immediate shutdown: the data is thrown away anyway
    waitFor(pid_);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string PostgresInstance::url() const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
}

}  // namespace velmor::testsupport
