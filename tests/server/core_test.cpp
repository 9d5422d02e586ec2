// Pieces of the server whose input forms are impractical to reach through the process: the
// configuration parser, version order and client address keys. The limits have tests of their own.
#include <gtest/gtest.h>

#include <map>

#include "server/client_address.h"
#include "server/cluster/redis_url.h"
#include "server/config.h"
#include "server/release_catalog.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

// Copies vars into the getter; names not in the map read as unset.
Result<Config> configFrom(const std::map<std::string, std::string>& vars) {
  return loadConfig([vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

// With nothing set: loopback 8080, SQLite under the data directory, no TLS and no TURN. The limits
// below are the built-in defaults.
TEST(ConfigTest, DefaultsServeLoopbackWithSqliteAndNoTurn) {
  auto cfg = configFrom({});
  ASSERT_TRUE(cfg) << cfg.errorText();
  EXPECT_EQ(hostPort(cfg->listenHost, cfg->listenPort), "127.0.0.1:8080");
  EXPECT_EQ(cfg->dataDir, "velmor-server-data");
  EXPECT_FALSE(cfg->tls());
  EXPECT_FALSE(cfg->postgres());
  EXPECT_FALSE(cfg->turnConfigured());
  EXPECT_EQ(cfg->messageRate.perSecond, 200);
  EXPECT_EQ(cfg->messageRate.burst, 400);
  // Registration is counted per minute, so the per-second rate times 60 gives 5 per minute; the
  // TURN rate below is read the same way, as 10 per minute.
  EXPECT_DOUBLE_EQ(cfg->registerRate.perSecond * 60, 5);
  EXPECT_EQ(cfg->registerRate.burst, 10);
  EXPECT_EQ(cfg->presenceRate.perSecond, 1);
  EXPECT_EQ(cfg->presenceRate.burst, 10);
  EXPECT_DOUBLE_EQ(cfg->turnRate.perSecond * 60, 10);
  EXPECT_EQ(cfg->turnRate.burst, 20);
  EXPECT_EQ(cfg->turnTtl, 3600s);
  EXPECT_EQ(cfg->connectLimits.perPair, 6u);
  EXPECT_EQ(cfg->connectLimits.perRequester, 20u);
  EXPECT_EQ(cfg->connectLimits.perAddress, 60u);
}

TEST(ConfigTest, ReadsEachVariable) {
  // Each variable is given a value the loader accepts; port 0 in the listen address is one of
  // them.
  auto cfg = configFrom({{"VELMOR_LISTEN", "[::1]:0"},
                         {"VELMOR_TLS_CERT", "/etc/velmor/cert.pem"},
                         {"VELMOR_TLS_KEY", "/etc/velmor/key.pem"},
                         {"VELMOR_DATA_DIR", "/var/lib/velmor"},
                         {"DATABASE_URL", "postgresql://velmor@db/velmor"},
                         {"TURN_SECRET", "s"},
                         {"TURN_URLS", " turn:a:3478 ,, turns:b:5349 "},
                         {"VELMOR_RELEASE_FILE", "/etc/velmor/releases.json"},
                         {"VELMOR_RATE_LIMIT", "50:80"},
                         {"VELMOR_REGISTER_LIMIT", "30"},
                         {"VELMOR_PRESENCE_LIMIT", "0.5:4"},
                         {"VELMOR_TURN_LIMIT", "0"},
                         {"VELMOR_TURN_TTL", "600"},
                         {"VELMOR_CONNECT_LIMIT", "3:0:100"}});
  ASSERT_TRUE(cfg) << cfg.errorText();
  EXPECT_EQ(hostPort(cfg->listenHost, cfg->listenPort), "[::1]:0");
  EXPECT_TRUE(cfg->tls());
  EXPECT_EQ(cfg->dataDir, "/var/lib/velmor");
  EXPECT_TRUE(cfg->postgres());
  // Spaces around each URL are trimmed, and the empty entry between the two commas is dropped.
  EXPECT_EQ(cfg->turnUrls, (std::vector<std::string>{"turn:a:3478", "turns:b:5349"}));
  EXPECT_TRUE(cfg->turnConfigured());
  EXPECT_EQ(cfg->releaseFile, "/etc/velmor/releases.json");
  EXPECT_EQ(cfg->messageRate.perSecond, 50);
  EXPECT_EQ(cfg->messageRate.burst, 80);
  // Registrations are counted per minute; without a burst it is twice the rate, as for messages.
  EXPECT_DOUBLE_EQ(cfg->registerRate.perSecond, 0.5);
  EXPECT_EQ(cfg->registerRate.burst, 60);
  EXPECT_EQ(cfg->presenceRate.perSecond, 0.5);
  EXPECT_EQ(cfg->presenceRate.burst, 4);
  // A rate of 0 turns that limit off.
  EXPECT_TRUE(cfg->turnRate.off());
  EXPECT_EQ(cfg->turnTtl, 600s);
  EXPECT_EQ(cfg->connectLimits.perPair, 3u);
  // A 0 among the three connect limits is accepted on its own.
  EXPECT_EQ(cfg->connectLimits.perRequester, 0u);
  EXPECT_EQ(cfg->connectLimits.perAddress, 100u);
  // A lone "0" is accepted as well and leaves the per-address limit at 0.
  EXPECT_EQ(configFrom({{"VELMOR_CONNECT_LIMIT", "0"}})->connectLimits.perAddress, 0u);
}

TEST(ConfigTest, RejectsValuesItCannotUse) {
  // Each map holds one bad value: a listen address without a host or with a port over 65535, a key
  // without a certificate, a non-PostgreSQL database URL, negative, infinite or non-numeric rates,
  // a burst of 0, TTLs under 60 or over 604800 seconds (seven days) or with units, connect limits
  // with other than three non-empty parts, unusable Redis URLs, and instance ids with a space or a
  // colon.
  const std::map<std::string, std::string> bad[] = {
      {{"VELMOR_LISTEN", "8080"}},
      {{"VELMOR_LISTEN", "127.0.0.1:99999"}},
      {{"VELMOR_TLS_KEY", "/k.pem"}},
      {{"DATABASE_URL", "sqlite:///tmp/x.db"}},
      {{"VELMOR_RATE_LIMIT", "-1"}},
      {{"VELMOR_RATE_LIMIT", "10:0"}},
      {{"VELMOR_RATE_LIMIT", "inf"}},
      {{"VELMOR_REGISTER_LIMIT", "5/min"}},
      {{"VELMOR_PRESENCE_LIMIT", "1:"}},
      {{"VELMOR_TURN_LIMIT", "nan"}},
      {{"VELMOR_TURN_TTL", "59"}},
      {{"VELMOR_TURN_TTL", "1h"}},
      {{"VELMOR_TURN_TTL", "604801"}},
      {{"VELMOR_CONNECT_LIMIT", "6:20"}},
      {{"VELMOR_CONNECT_LIMIT", "6:20:60:1"}},
      {{"VELMOR_CONNECT_LIMIT", "6::60"}},
      {{"REDIS_URL", "rediss://cache:6380"}},
      {{"REDIS_URL", "redis://:p%zz@cache"}},
      {{"REDIS_URL", "redis://cache:0"}},
      {{"REDIS_URL", "redis://cache/x"}},
      {{"REDIS_URL", "redis://[::1"}},
      {{"VELMOR_INSTANCE_ID", "a b"}},
      {{"VELMOR_INSTANCE_ID", "one:two"}},
  };
  for (const auto& vars : bad) {
    auto cfg = configFrom(vars);
    // EXPECT rather than ASSERT, so every row is tried; the check below guards errorText for a
    // value that was wrongly accepted.
    EXPECT_FALSE(cfg) << vars.begin()->first << "=" << vars.begin()->second;
    if (!cfg) {
      // The error must name the variable at fault.
      EXPECT_NE(cfg.errorText().find(vars.begin()->first), std::string::npos) << cfg.errorText();
    }
  }
}

TEST(RedisUrlTest, ReadsHostPortCredentialsAndDatabaseAndNeverEchoesThePassword) {
  // RedisAddress is listed as host, port, user, password, database. Missing parts default to port
  // 6379 and database 0.
  const struct {
    const char* url;
    cluster::RedisAddress want;
  } cases[] = {
      {"redis://cache", {"cache", 6379, "", "", 0}},
      {"redis://127.0.0.1:6380/2", {"127.0.0.1", 6380, "", "", 2}},
      {"redis://:s%40cret@cache", {"cache", 6379, "", "s@cret", 0}},
      {"redis://s3cret@cache:7000", {"cache", 7000, "", "s3cret", 0}},
      {"redis://velmor:pw@cache/1", {"cache", 6379, "velmor", "pw", 1}},
      {"redis://[::1]:6390", {"::1", 6390, "", "", 0}},
  };
  for (const auto& c : cases) {
    auto got = cluster::parseRedisUrl(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.errorText();
    EXPECT_EQ(got->host, c.want.host) << c.url;
    EXPECT_EQ(got->port, c.want.port) << c.url;
    EXPECT_EQ(got->user, c.want.user) << c.url;
    EXPECT_EQ(got->password, c.want.password) << c.url;
    EXPECT_EQ(got->database, c.want.database) << c.url;
    // where() describes the address without ever containing its password.
    if (!c.want.password.empty()) EXPECT_EQ(got->where().find(c.want.password), std::string::npos) << c.url;
  }
  auto bad = cluster::parseRedisUrl("redis://:hunter2@cache:notaport");
  ASSERT_FALSE(bad);
  // A URL that fails to parse must not echo its password in the error either.
  EXPECT_EQ(bad.errorText().find("hunter2"), std::string::npos) << bad.errorText();
}

TEST(ClientAddressTest, IPv4IsItselfAndIPv6CountsByItsSlash64) {
  // IPv4 and IPv4-mapped addresses key by the IPv4 address itself. IPv6 addresses key by their
  // first 64 bits in compressed form, so ::1 becomes ::/64. Text that is not an address is
  // returned unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clientAddressKey(in), want) << in;
}

TEST(ReleaseCatalogTest, VersionsCompareNumericallyAsTheProgramReadsThem) {
  // Parts compare as numbers, so 100 is greater than 99.
  EXPECT_GT(versionOrder("0.100.0"), versionOrder("0.99.9"));
  // A missing trailing part counts as 0.
  EXPECT_EQ(versionOrder("1.2"), versionOrder("1.2.0"));
  // A suffix after the hyphen is ignored.
  EXPECT_EQ(versionOrder("1.2.3-beta"), versionOrder("1.2.3"));
  // A leading "v" makes the version unreadable, and its order is 0.
  EXPECT_EQ(versionOrder("v1.2.3"), 0);
}

}  // namespace
}  // namespace velmor::server
