// The server's REST endpoints as clients call them, over a real SQLite device store, a real release
// list and a registry with one device online. The input is "<METHOD> <target>\n<Authorization>\n
// <body>"; an Authorization of "Bearer @" stands for the valid token of a registered device, which a
// fuzzer could not guess. Every answer must have a real status and, when JSON, a body that parses.

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "fuzz/fuzz_support.h"
#include "server/device_auth.h"
#include "server/http_routes.h"
#include "server/sqlite_store.h"

namespace {

using namespace velmor;

class Silent final : public server::Connection {
 public:
  void send(std::shared_ptr<const std::string>) override {}
  void close(server::CloseReason) override {}
};

constexpr std::string_view kReleases = R"([
  {"os": "linux", "arch": "amd64", "version": "0.41.2", "url": "https://example.test/a",
   "sha256": "abababababababababababababababababababababababababababababababab", "signature": "c2ln"},
  {"os": "linux", "arch": "amd64", "version": "0.42.0", "url": "https://example.test/b",
   "sha256": "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "signature": "c2ln"}
])";

std::unique_ptr<server::DeviceStore> openStore() {
  auto opened = server::openSqliteStore(fuzz::scratchDir() / "devices.db");
  fuzz::check(opened.ok() && (*opened)->migrate().ok(), "open the device store");
  return std::move(*opened);
}

server::Config makeConfig() {
  server::Config cfg;
  cfg.turnSecret = "fuzz-secret";
  cfg.turnUrls = {"turn:127.0.0.1:3478"};
  cfg.releaseFile = fuzz::scratchDir() / "releases.json";
  // Inputs run thousands of times a second: with limits on, nearly all would stop at a 429.
  cfg.registerRate = {};
  cfg.presenceRate = {};
  cfg.turnRate = {};
  fuzz::check(files::writePrivate(cfg.releaseFile, kReleases).ok(), "write the release list");
  return cfg;
}

struct World {
  World() {
    auto issued = auth.registerDevice("0.41.2", "linux");
    fuzz::check(issued.ok(), "register a device");
    token = issued->deviceToken;
    (void)registry.add("345678901", online);
    fuzz::check(releases.load().ok(), "load the release list");
  }

  std::unique_ptr<server::DeviceStore> store = openStore();
  server::DeviceAuth auth{*store};
  std::string token;
  server::Registry registry;
  std::shared_ptr<Silent> online = std::make_shared<Silent>();
  server::LocalRelay relay{registry};
  server::Config cfg = makeConfig();
  server::ReleaseCatalog releases{cfg.releaseFile};
  server::HttpRoutes routes{cfg, auth, relay, releases};
};

// Splits off the text before the first newline.
std::string_view line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  std::string_view first = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string_view rest = fuzz::text(data, size);
  const std::string_view requestLine = line(rest);
  const auto sp = requestLine.find(' ');
  server::HttpRequest req;
  req.method = std::string(requestLine.substr(0, sp));
  req.target = sp == std::string_view::npos ? "" : std::string(requestLine.substr(sp + 1));
  req.authorization = std::string(line(rest));
  if (req.authorization == "Bearer @") req.authorization = "Bearer " + world.token;
  req.body = std::string(rest);
  req.clientAddress = "127.0.0.1";

  const server::HttpResponse resp = world.routes.handle(req, server::Clock::now());
  fuzz::check(resp.status >= 200 && resp.status <= 599, "the answer has a real status");
  if (resp.contentType == "application/json" && !resp.body.empty()) {
    fuzz::check(!nlohmann::json::parse(resp.body, nullptr, false).is_discarded(), "a JSON answer parses");
  }
  return 0;
}
