// The files of deploy/ against the server and against the real programs they configure: the
// settings file documents exactly the variables the server reads, the files agree on shared secrets
// and ports, and systemd, coturn, Redis and PostgreSQL accept what they are given. A program that is
// not installed here skips its case.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "server/config.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/support/server_process.h"
#include "tests/support/line_process.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace velmor::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSource = VELMOR_SOURCE_DIR;
const fs::path kDeploy = kSource / "deploy";

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool installed(const std::string& program) {
  return test::runCommand("sh", {"-c", "command -v " + test::shellQuoted(program)}).status == 0;
}

// NAME=value lines of the settings file, commented out or not: a commented one documents its default.
std::map<std::string, std::string> exampleSettings() {
  std::map<std::string, std::string> out;
  std::istringstream in(readFile(kDeploy / "server.env.example"));
  static const std::regex line(R"(^#?([A-Z][A-Z0-9_]*)=(.*)$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    EXPECT_TRUE(out.emplace(m[1], m[2]).second) << m[1] << " appears twice in server.env.example";
  }
  return out;
}

// `key=value` (coturn) or `key value` (Redis) lines; the last one wins, as in both programs.
std::map<std::string, std::string> confValues(const fs::path& p, char sep) {
  std::map<std::string, std::string> out;
  std::istringstream in(readFile(p));
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    const auto at = l.find(sep);
    out[l.substr(0, at)] = at == std::string::npos ? "" : l.substr(at + 1);
  }
  return out;
}

// Names the server's configuration asks for, given these values.
std::set<std::string> namesAsked(const std::map<std::string, std::string>& values, std::string* error) {
  std::set<std::string> asked;
  auto cfg = loadConfig([&](const char* name) -> std::optional<std::string> {
    asked.insert(name);
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
  if (!cfg && error) *error = cfg.errorText();
  return asked;
}

// Every name the server reads: what its configuration asks for with nothing set and with the example's
// values (a variable may be read only when another is set), and any env("NAME") or getenv("NAME")
// elsewhere in its sources.
std::set<std::string> namesTheServerReads(const std::map<std::string, std::string>& example) {
  std::set<std::string> names = namesAsked({}, nullptr);
  names.merge(namesAsked(example, nullptr));
  static const std::regex read(R"re(env\("([A-Z][A-Z0-9_]*)"\))re");
  for (const auto& e : fs::recursive_directory_iterator(kSource / "server")) {
    const auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string text = readFile(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  return names;
}

// Names the units set with Environment=NAME=value.
std::set<std::string> unitEnvironmentNames() {
  std::set<std::string> out;
  static const std::regex line(R"(^Environment=([A-Z][A-Z0-9_]*)=)");
  for (const auto& e : fs::recursive_directory_iterator(kDeploy / "systemd")) {
    if (!e.is_regular_file()) continue;
    std::istringstream in(readFile(e.path()));
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, line)) out.insert(m[1]);
    }
  }
  return out;
}

struct Url {
  std::string user, password, host, port, path;
};

// scheme://[user[:password]@]host:port/path, as the settings file writes its URLs.
Url parseUrl(const std::string& url) {
  static const std::regex form(R"(^[a-z]+://(?:([^:@/]*)(?::([^@/]*))?@)?([^:/]+):([0-9]+)(/[^?]*)?.*$)");
  std::smatch m;
  if (!std::regex_match(url, m, form)) {
    ADD_FAILURE() << "not a URL with host and port: " << url;
    return {};
  }
  return {m[1], m[2], m[3], m[4], m[5]};
}

TEST(DeployFilesTest, SettingsFileDocumentsExactlyWhatTheServerReads) {
  const auto example = exampleSettings();
  const auto reads = namesTheServerReads(example);
  ASSERT_TRUE(reads.contains("VELMOR_LISTEN")) << "the server's variables were not found";

  for (const auto& name : reads) {
    EXPECT_TRUE(example.contains(name)) << name << " is read by the server but not in server.env.example";
  }
  for (const auto& [name, value] : example) {
    EXPECT_TRUE(reads.contains(name))
        << name << " is in server.env.example but the server does not read it";
  }
  for (const auto& name : unitEnvironmentNames()) {
    EXPECT_TRUE(reads.contains(name))
        << "a unit sets " << name << ", which the server does not read";
  }

  // Every value shown, defaults and placeholders alike, is one the server accepts.
  std::string error;
  namesAsked(example, &error);
  EXPECT_EQ(error, "") << "server.env.example, all lines uncommented";
}

TEST(DeployFilesTest, SecretsArePlaceholdersSharedByTheFilesThatNeedThem) {
  auto env = exampleSettings();
  const auto turn = confValues(kDeploy / "coturn/turnserver.conf", '=');
  const auto redis = confValues(kDeploy / "redis/velmor.conf", ' ');

  static const std::regex secretName(R"((SECRET|TOKEN|API_KEY|PASSWORD)$)");
  for (const auto& [name, value] : env) {
    if (std::regex_search(name, secretName)) {
      EXPECT_TRUE(value.starts_with("REPLACE_WITH_")) << name << " must be a placeholder, is " << value;
    }
  }

  // coturn checks the credentials the server signs with TURN_SECRET, on the port TURN_URLS names.
  EXPECT_TRUE(turn.contains("use-auth-secret"));
  EXPECT_EQ(turn.at("static-auth-secret"), env["TURN_SECRET"]);
  EXPECT_FALSE(turn.at("realm").empty());
  std::istringstream urls(env["TURN_URLS"]);
  int turnUrls = 0;
  for (std::string u; std::getline(urls, u, ',');) {
    ++turnUrls;
    EXPECT_TRUE(u.starts_with("turn:")) << u;
    static const std::regex port(R"(:([0-9]+)(\?|$))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(u, m, port)) << u;
    EXPECT_EQ(m[1], turn.at("listening-port")) << u;
  }
  EXPECT_EQ(turnUrls, 2);

  const Url redisUrl = parseUrl(env["REDIS_URL"]);
  EXPECT_EQ(redisUrl.password, redis.at("requirepass"));
  EXPECT_TRUE(redisUrl.password.starts_with("REPLACE_WITH_"));
  EXPECT_EQ(redisUrl.port, redis.at("port"));

  // The role and database setup.sql makes are the ones DATABASE_URL signs in to.
  const Url db = parseUrl(env["DATABASE_URL"]);
  const std::string sql = readFile(kDeploy / "postgresql/setup.sql");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sql, m, std::regex(R"(CREATE ROLE (\w+))")));
  EXPECT_EQ(db.user, m[1]);
  ASSERT_TRUE(std::regex_search(sql, m, std::regex(R"(CREATE DATABASE (\w+))")));
  EXPECT_EQ(db.path, "/" + m[1].str());
  EXPECT_TRUE(db.password.starts_with("REPLACE_WITH_"));

  // The load balancer forwards to the port the instances listen on.
  const std::string lb = readFile(kDeploy / "haproxy/haproxy.cfg");
  const auto listenPort = env["VELMOR_LISTEN"].substr(env["VELMOR_LISTEN"].rfind(':') + 1);
  static const std::regex server(R"(\n\s*server \S+ [^:\s]+:([0-9]+))");
  int servers = 0;
  for (std::sregex_iterator it(lb.begin(), lb.end(), server), end; it != end; ++it, ++servers) {
    EXPECT_EQ((*it)[1], listenPort);
  }
  EXPECT_GE(servers, 2);
}

TEST(DeployFilesTest, LoadBalancerHealthCheckPathAnswers200) {
  const std::string lb = readFile(kDeploy / "haproxy/haproxy.cfg");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lb, m, std::regex(R"(http-check send meth GET uri (\S+))")));
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  auto reply = testsupport::httpRequest("GET", server.url() + m[1].str());
  EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
}

TEST(DeployFilesTest, HaproxyAcceptsItsConfiguration) {
  if (!installed("haproxy")) GTEST_SKIP() << "HAProxy is not installed";
  auto check = test::runCommand("haproxy", {"-c", "-f", (kDeploy / "haproxy/haproxy.cfg").string()}, true);
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST(DeployFilesTest, SystemdAcceptsTheUnits) {
  if (!installed("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  test::TempDir dir;
  fs::copy(kDeploy / "systemd", dir.path(), fs::copy_options::recursive);
  // verify insists that ExecStart exists; the unit names the installed path.
  for (const char* unit : {"velmor-server.service", "velmor-server@.service"}) {
    std::string text = readFile(dir / unit);
    const std::string installedPath = "ExecStart=/usr/bin/velmor-server";
    const auto at = text.find(installedPath);
    ASSERT_NE(at, std::string::npos) << unit;
    text.replace(at, installedPath.size(), std::string("ExecStart=") + VELMOR_BIN_DIR + "/velmor-server");
    std::ofstream(dir / unit) << text;
  }
  for (const char* unit : {"velmor-server.service", "velmor-server@a.service"}) {
    const std::string path = (dir / unit).string();
    // verify exits 0 after an unknown key or a value it cannot parse: anything it prints is a fault.
    auto verify = test::runCommand("systemd-analyze", {"verify", path}, true);
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, "") << unit;
    // Exposure 0 to 100 (printed as 0.0 to 10.0); losing part of the sandbox shows here.
    auto security =
        test::runCommand("systemd-analyze", {"security", "--offline=yes", "--threshold=20", path}, true);
    EXPECT_EQ(security.status, 0) << security.out;
  }
}

TEST(DeployFilesTest, CoturnAcceptsEveryOption) {
  if (!installed("turnserver")) GTEST_SKIP() << "coturn is not installed";
  test::TempDir dir;
  // Logs to standard output instead of syslog, and listens on loopback instead of every interface.
  std::string conf =
      std::regex_replace(readFile(kDeploy / "coturn/turnserver.conf"), std::regex("\nsyslog\n"), "\n");
  std::ofstream(dir / "turnserver.conf") << conf;
  test::LineProcess turn(
      {.argv = {"turnserver", "-c", (dir / "turnserver.conf").string(), "--log-file=stdout",
                "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                "--listening-port=" + std::to_string(freeUdpPort()),
                "--pidfile=" + (dir / "turnserver.pid").string(), "--userdb=" + (dir / "turndb").string()}});
  std::vector<std::string> faults;
  std::set<std::string> deniedRanges;
  bool started = false;
  static const std::regex denying(R"(Black listing: (\S+))");
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !started && std::chrono::steady_clock::now() < deadline;) {
    auto line = turn.readLine(500ms);
    if (!line) {
      if (!turn.running()) break;
      continue;
    }
    if (line->find("Bad configuration") != std::string::npos ||
        line->find("CONFIG ERROR") != std::string::npos) {
      faults.push_back(*line);
    }
    std::smatch m;
    if (std::regex_search(*line, m, denying)) deniedRanges.insert(m[1]);
    if (line->find("Total General servers") != std::string::npos) started = true;
  }
  turn.kill(SIGTERM);
  EXPECT_TRUE(started) << "coturn did not start";
  EXPECT_TRUE(faults.empty()) << faults.front();
  // Every denied-peer-ip line was taken as a range.
  static const std::regex denied(R"(\ndenied-peer-ip=(\S+))");
  int lines = 0;
  for (std::sregex_iterator it(conf.begin(), conf.end(), denied), end; it != end; ++it, ++lines) {
    EXPECT_TRUE(deniedRanges.contains((*it)[1])) << (*it)[1] << " was not taken";
  }
  EXPECT_GE(lines, 10);
}

TEST(DeployFilesTest, RedisStartsWithTheSettingsAndWantsThePassword) {
  if (!installed("redis-server") || !installed("redis-cli")) GTEST_SKIP() << "Redis is not installed";
  test::TempDir dir;
  const std::string socket = (dir / "redis.sock").string();
  const std::string password = parseUrl(exampleSettings()["REDIS_URL"]).password;
  // A Unix socket only: the settings' TCP port is not opened.
  test::LineProcess redis({.argv = {"redis-server", (kDeploy / "redis/velmor.conf").string(), "--port", "0",
                                    "--unixsocket", socket, "--dir", dir.path().string()}});
  std::string output;
  bool ready = false;
  while (!ready) {
    auto line = redis.readLine(5s);
    if (!line) break;
    output += *line + "\n";
    ready = line->find("ready to accept connections") != std::string::npos;
  }
  ASSERT_TRUE(ready) << output;

  auto cli = [&](std::vector<std::string> args, bool auth) {
    std::vector<std::string> argv = {"-s", socket};
    if (auth) argv.insert(argv.end(), {"--no-auth-warning", "-a", password});
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::runCommand("redis-cli", argv, true);
    return r.out;
  };
  EXPECT_NE(cli({"ping"}, false).find("NOAUTH"), std::string::npos);
  EXPECT_EQ(cli({"ping"}, true), "PONG\n");
  EXPECT_EQ(cli({"config", "get", "maxmemory-policy"}, true), "maxmemory-policy\nnoeviction\n");
  EXPECT_EQ(cli({"config", "get", "save"}, true), "save\n\n");
  cli({"shutdown", "nosave"}, true);
}

TEST(DeployFilesTest, ServerRunsOnTheDatabaseSetupSqlMakes) {
  std::string why;
  auto pg = testsupport::PostgresInstance::start(&why);
  if (!pg) GTEST_SKIP() << why;
  const std::string sql = (kDeploy / "postgresql/setup.sql").string();
  // A second run finds everything in place and changes nothing.
  for (int run = 0; run < 2; ++run) {
    auto r =
        test::runCommand("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", pg->url(), "-f", sql}, true);
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.out;
  }

  // The example's role and database on the test server, which trusts loopback instead of asking for
  // the password.
  const Url example = parseUrl(exampleSettings()["DATABASE_URL"]);
  const Url test = parseUrl(pg->url());
  const std::string url = "postgresql://" + example.user + "@127.0.0.1:" + test.port + example.path;
  testsupport::ServerProcess server(VELMOR_BIN_DIR, {.env = {{"DATABASE_URL", url}}});
  auto device = testsupport::registerTestDevice(server.url());
  EXPECT_FALSE(device.deviceId.empty());
  auto account = testsupport::httpRequest("POST", server.url() + "/api/account/register",
                                          R"({"email":"owner@example.com","password":"correct horse"})",
                                          {"Content-Type: application/json"});
  EXPECT_EQ(account.status, 201) << account.body;

  // The tables are the role's, and no other role may add any.
  auto owner = test::runCommand(
      "psql",
      {"-X", "-A", "-t", "-d", "postgresql://postgres@127.0.0.1:" + test.port + example.path, "-c",
       "SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public'; "
       "SELECT has_schema_privilege('public', 'public', 'CREATE');"},
      true);
  EXPECT_EQ(owner.out, example.user + "\nf\n");
}

}  // namespace
}  // namespace velmor::server
