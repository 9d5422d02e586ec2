// The REST endpoints of a real velmor-server process, over plain HTTP and over TLS.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/server/support/server_process.h"
#include "tests/server/ws_client.h"

namespace velmor::testsupport {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string bearer(const TestDevice& d) {
  return "Authorization: Bearer " + d.deviceToken;
}

json body(const HttpReply& r) {
  return json::parse(r.body, nullptr, false);
}

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string dashed(const std::string& id) {
  return id.substr(0, 3) + "-" + id.substr(3, 3) + "-" + id.substr(6);
}

TEST(RestTest, RegistrationAnswers201WithUniqueNineDigitIdsAndKeepsNoTokenInLogs) {
  ServerProcess server(VELMOR_BIN_DIR, {.env = {{"VELMOR_REGISTER_LIMIT", "0"}}});
  std::set<std::string> ids;
  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    const TestDevice d = registerTestDevice(server.url());
    ASSERT_EQ(d.deviceId.size(), 9u) << d.deviceId;
    EXPECT_NE(d.deviceId[0], '0');
    EXPECT_EQ(d.deviceId.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GE(d.deviceToken.size(), 32u);
    ids.insert(d.deviceId);
    tokens.insert(d.deviceToken);
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(tokens.size(), 200u);
  for (const auto& line : server.logLines()) {
    for (const auto& t : tokens) ASSERT_EQ(line.find(t), std::string::npos) << "token in log: " << line;
  }
}

TEST(RestTest, RegistrationRefusesMalformedRequests) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string url = server.url() + "/api/device/register";
  struct Case {
    const char* method;
    const char* body;
    long status;
  };
  const Case cases[] = {
      {"POST", "not json", 400},
      {"POST", "[1,2]", 400},
      {"POST", R"({"app_version":1,"platform":"linux"})", 400},
      {"POST",
       R"({"app_version":"0.41.2","platform":")"
       "linuxlinuxlinuxlinuxlinuxlinuxlinuxlinuxlinuxlinuxlinuxlinuxlinux\"}",
       400},
      {"GET", "", 405},
  };
  for (const auto& c : cases) {
    const HttpReply r = httpRequest(c.method, url, c.body, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body << " -> " << r.body;
    EXPECT_TRUE(body(r).contains("error")) << r.body;
  }
  // Absent fields read as empty text, as every receiver of these records does.
  EXPECT_EQ(httpRequest("POST", url, "{}").status, 201);
}

TEST(RestTest, RegistrationsFromOneAddressAreLimitedAndOtherAddressesStillRegister) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string url = server.url() + "/api/device/register";
  const std::string flooder = "127.0.0.2";
  // The default burst, then 429 with the wait in whole seconds: 5 a minute refill one every 12 s.
  for (int i = 0; i < 10; ++i) ASSERT_NO_THROW(registerTestDevice(server.url(), "", flooder)) << i;
  HttpReply refused;
  for (int i = 0; i < 20; ++i) {
    // A forwarding header is not believed: the limit keys on the connection's own address.
    refused =
        httpRequest("POST", url, "{}", {"X-Forwarded-For: 198.51.100." + std::to_string(i)}, "", flooder);
    ASSERT_EQ(refused.status, 429) << i << " " << refused.body;
  }
  ASSERT_TRUE(refused.headers.contains("retry-after"));
  const int retry = std::stoi(refused.headers.at("retry-after"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 12);
  EXPECT_EQ(refused.headers.at("retry-after"), std::to_string(retry));  // whole seconds, nothing else
  EXPECT_NE(body(refused).value("error", "").find("try again"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.headers.at("content-type"), "application/json");

  EXPECT_NO_THROW(registerTestDevice(server.url(), "", "127.0.0.3"));
}

TEST(RestTest, TurnCredentialsNeedDeviceAuthAndConfiguration) {
  ServerProcess server(VELMOR_BIN_DIR);
  const TestDevice d = registerTestDevice(server.url());
  const std::string url = server.url() + "/api/turn/credentials";
  const HttpReply unconfigured = httpRequest("GET", url, "", {bearer(d)});
  EXPECT_EQ(unconfigured.status, 503);
  EXPECT_EQ(body(unconfigured), json({{"error", "turn not configured"}}));
  for (const std::vector<std::string>& headers :
       std::vector<std::vector<std::string>>{{},
                                             {"Authorization: Bearer wrong"},
                                             {"Authorization: Basic " + d.deviceToken},
                                             {"Authorization: Bearer "}}) {
    EXPECT_EQ(httpRequest("GET", url, "", headers).status, 401) << (headers.empty() ? "" : headers[0]);
  }
}

TEST(RestTest, TurnCredentialsAreTimeLimitedAndVerifyWithTheSharedSecret) {
  const std::string secret = "s3cret-shared-with-coturn";
  ServerProcess server(VELMOR_BIN_DIR,
                       {.env = {{"TURN_SECRET", secret},
                                {"TURN_URLS", "turn:127.0.0.1:3478?transport=udp, turns:127.0.0.1:5349"}}});
  const TestDevice d = registerTestDevice(server.url());
  const HttpReply r = httpRequest("GET", server.url() + "/api/turn/credentials", "", {bearer(d)});
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = body(r);
  EXPECT_EQ(j["urls"], json({"turn:127.0.0.1:3478?transport=udp", "turns:127.0.0.1:5349"}));

  const std::string username = j["username"];
  const auto colon = username.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(username.substr(colon + 1), d.deviceId);
  const long long expiry = std::stoll(username.substr(0, colon));
  EXPECT_NEAR(expiry, unixNow() + 3600, 60);

  // What coturn computes for a TURN REST user: Base64(HMAC-SHA1(secret, username)).
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), mac, &len);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, mac, static_cast<int>(len));
  EXPECT_EQ(j["credential"], std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)));
  EXPECT_EQ(r.headers.at("cache-control"), "no-store");
}

TEST(RestTest, TurnLifetimeComesFromTheEnvironmentAndRequestsAreLimitedPerDevice) {
  ServerProcess server(VELMOR_BIN_DIR, {.env = {{"TURN_SECRET", "s"},
                                                {"TURN_URLS", "turn:127.0.0.1:3478"},
                                                {"VELMOR_TURN_TTL", "600"},
                                                {"VELMOR_TURN_LIMIT", "2:3"}}});
  const TestDevice d = registerTestDevice(server.url());
  const TestDevice other = registerTestDevice(server.url());
  const std::string url = server.url() + "/api/turn/credentials";
  for (int i = 0; i < 3; ++i) {
    const HttpReply r = httpRequest("GET", url, "", {bearer(d)});
    ASSERT_EQ(r.status, 200) << i << " " << r.body;
    const std::string username = body(r)["username"];
    EXPECT_NEAR(std::stoll(username.substr(0, username.find(':'))), unixNow() + 600, 5) << username;
  }
  const HttpReply limited = httpRequest("GET", url, "", {bearer(d)});
  ASSERT_EQ(limited.status, 429) << limited.body;
  const int retry = std::stoi(limited.headers.at("retry-after"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 30);  // two a minute
  EXPECT_TRUE(body(limited).contains("error"));
  // Another device has its own allowance.
  EXPECT_EQ(httpRequest("GET", url, "", {bearer(other)}).status, 200);
}

TEST(RestTest, OnlineStatusAnswersFromLiveConnectionsKeyedAsAsked) {
  ServerProcess server(VELMOR_BIN_DIR, {.env = {{"VELMOR_PRESENCE_LIMIT", "0"}}});
  const TestDevice online = registerTestDevice(server.url());
  const TestDevice offline = registerTestDevice(server.url());
  auto ws = WsClient::connect(server.port());
  ASSERT_TRUE(ws->registerAs(online.deviceId, online.deviceToken));

  const std::string url = server.url() + "/api/device/online-status";
  const json ask = {
      {"device_ids", {dashed(online.deviceId), online.deviceId, offline.deviceId, "100000003", "x"}}};
  const HttpReply r =
      httpRequest("POST", url, ask.dump(), {bearer(offline), "Content-Type: application/json"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body(r), json({{"online",
                            {{dashed(online.deviceId), true},
                             {online.deviceId, true},
                             {offline.deviceId, false},
                             {"100000003", false},
                             {"x", false}}}}));

  // A closed connection is offline at once.
  ws.reset();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const HttpReply again = httpRequest("POST", url, ask.dump(), {bearer(offline)});
    gone = body(again)["online"][online.deviceId] == false;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);

  EXPECT_EQ(httpRequest("POST", url, ask.dump()).status, 401);
  EXPECT_EQ(httpRequest("POST", url, R"({"device_ids":"123456789"})", {bearer(offline)}).status, 400);
  EXPECT_EQ(httpRequest("POST", url, R"({"device_ids":[1]})", {bearer(offline)}).status, 400);
  EXPECT_EQ(body(httpRequest("POST", url, R"({"device_ids":[]})", {bearer(offline)})),
            json({{"online", json::object()}}));
}

TEST(RestTest, OnlineStatusCapsTheListAndLimitsEachDevice) {
  ServerProcess server(VELMOR_BIN_DIR);
  const TestDevice d = registerTestDevice(server.url());
  const TestDevice other = registerTestDevice(server.url());
  const std::string url = server.url() + "/api/device/online-status";
  const auto ask = [&](const TestDevice& who, size_t n) {
    json ids = json::array();
    for (size_t i = 0; i < n; ++i) ids.push_back(std::to_string(100000000 + i));
    return httpRequest("POST", url, json{{"device_ids", ids}}.dump(), {bearer(who)});
  };
  const HttpReply tooMany = ask(d, 257);
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_NE(body(tooMany).value("error", "").find("256"), std::string::npos) << tooMany.body;
  const HttpReply most = ask(d, 256);
  ASSERT_EQ(most.status, 200) << most.body;
  EXPECT_EQ(body(most)["online"].size(), 256u);

  // The default allows ten at once and one a second after that; a poll every few seconds never meets it.
  int answered = 2;
  HttpReply r;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && (r = ask(d, 1)).status == 200; ++i) ++answered;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_GE(answered, 10);
  // The burst, plus one for every second the loop took however slow the build.
  EXPECT_LE(answered, 10 + 1 + static_cast<int>(seconds)) << seconds << " s";
  EXPECT_EQ(r.headers.at("retry-after"), "1");
  EXPECT_EQ(ask(other, 1).status, 200);
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::trunc) << text;
}

json release(const std::string& os, const std::string& arch, const std::string& version) {
  return {{"os", os},
          {"arch", arch},
          {"version", version},
          {"url", "https://downloads.example.invalid/velmor-" + version + ".deb"},
          {"sha256", std::string(64, 'a')},
          {"signature", "c2lnbmF0dXJl"}};
}

TEST(RestTest, LatestReleaseIs204UntilOnePublishedThenTheNewestForThePlatform) {
  const fs::path file =
      fs::temp_directory_path() / ("velmor-releases-" + std::to_string(::getpid()) + ".json");
  writeFile(file, "[]");
  ServerProcess server(VELMOR_BIN_DIR, {.env = {{"VELMOR_RELEASE_FILE", file.string()}}});
  const std::string url = server.url() + "/api/release/latest?os=linux&arch=amd64";
  const HttpReply none = httpRequest("GET", url);
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");

  // Published while the server runs: no restart needed.
  writeFile(file, json::array({release("linux", "amd64", "0.42.0"), release("linux", "amd64", "0.100.1"),
                               release("linux", "arm64", "9.0.0"), release("windows", "amd64", "9.0.0")})
                      .dump(2));
  const HttpReply r = httpRequest("GET", url);
  ASSERT_EQ(r.status, 200) << r.body;
  const json want = {{"version", "0.100.1"},
                     {"url", "https://downloads.example.invalid/velmor-0.100.1.deb"},
                     {"sha256", std::string(64, 'a')},
                     {"signature", "c2lnbmF0dXJl"}};
  EXPECT_EQ(body(r), want);
  EXPECT_EQ(httpRequest("GET", server.url() + "/api/release/latest?os=darwin&arch=amd64").status, 204);
  EXPECT_EQ(httpRequest("GET", server.url() + "/api/release/latest?arch=amd64").status, 400);

  // A broken edit keeps the last good list instead of withdrawing the release.
  writeFile(file, "[{\"os\":");
  EXPECT_EQ(body(httpRequest("GET", url))["version"], "0.100.1");
  fs::remove(file);
}

TEST(RestTest, NoReleaseFileMeans204AndABrokenOneStopsTheStart) {
  ServerProcess plain(VELMOR_BIN_DIR);
  EXPECT_EQ(httpRequest("GET", plain.url() + "/api/release/latest?os=linux&arch=amd64").status, 204);

  const fs::path file =
      fs::temp_directory_path() / ("velmor-bad-releases-" + std::to_string(::getpid()) + ".json");
  json bad = release("linux", "amd64", "1.0.0");
  bad["sha256"] = "not-a-digest";
  writeFile(file, json::array({bad}).dump());
  EXPECT_THROW(ServerProcess(VELMOR_BIN_DIR, {.env = {{"VELMOR_RELEASE_FILE", file.string()}}}),
               std::runtime_error);
  fs::remove(file);
}

TEST(RestTest, HealthzAnswersHeadAndGetAndUnknownPathsAre404) {
  ServerProcess server(VELMOR_BIN_DIR);
  EXPECT_EQ(httpRequest("HEAD", server.url() + "/healthz").status, 200);
  EXPECT_EQ(httpRequest("GET", server.url() + "/healthz").status, 200);
  EXPECT_EQ(httpRequest("GET", server.url() + "/api/nothing").status, 404);
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeSelfSigned(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST(RestTest, WithCertificateAndKeyTheServerSpeaksHttpsAndWss) {
  const fs::path dir = fs::temp_directory_path() / ("velmor-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path cert = dir / "cert.pem";
  const fs::path key = dir / "key.pem";
  writeSelfSigned(cert, key);
  ServerProcess server(VELMOR_BIN_DIR,
                       {.env = {{"VELMOR_TLS_CERT", cert.string()}, {"VELMOR_TLS_KEY", key.string()}}});
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  EXPECT_EQ(httpRequest("HEAD", server.url() + "/healthz", "", {}, cert.string()).status, 200);
  const TestDevice d = registerTestDevice(server.url(), cert.string());
  auto ws = WsClient::connect(server.port(), "/ws/signaling", cert.string());
  auto reply = ws->registerAs(d.deviceId, d.deviceToken);
  ASSERT_TRUE(reply) << reply.errorText();
  EXPECT_EQ(*reply, R"({"kind":"registered","payload":null})");
  // Plain HTTP on the TLS port gets nowhere.
  EXPECT_NE(httpRequest("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/healthz").status, 200);
  fs::remove_all(dir);
}

TEST(RestTest, HalfATlsPairOrAForeignDatabaseUrlIsAConfigurationError) {
  const std::vector<std::pair<std::string, std::string>> bad[] = {
      {{"VELMOR_TLS_CERT", "/nonexistent/cert.pem"}},
      {{"DATABASE_URL", "mysql://root@127.0.0.1/velmor"}},
      {{"VELMOR_RATE_LIMIT", "fast"}},
  };
  for (const auto& env : bad) {
    EXPECT_THROW(ServerProcess(VELMOR_BIN_DIR, {.env = env}), std::runtime_error) << env[0].first;
  }
}

}  // namespace
}  // namespace velmor::testsupport
