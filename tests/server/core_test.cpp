// Pieces of the server whose behaviour over time or input forms is impractical to reach through the
// process: the abuse limits (driven by a synthetic clock) and the configuration parser.
#include <gtest/gtest.h>

#include <map>

#include "server/config.h"
#include "server/rate_limiter.h"
#include "server/release_catalog.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(RateLimiterTest, DeviceBucketAllowsTheBurstThenRefillsAtTheRate) {
  DeviceRateLimiter limiter(200, 400);
  int allowed = 0;
  for (int i = 0; i < 1000; ++i) allowed += limiter.allow("111111111", t0);
  EXPECT_EQ(allowed, 400);
  EXPECT_FALSE(limiter.allow("111111111", t0 + 1ms));
  // 50 ms at 200/s brings back 10 messages; another device has its own bucket.
  allowed = 0;
  for (int i = 0; i < 100; ++i) allowed += limiter.allow("111111111", t0 + 50ms);
  EXPECT_EQ(allowed, 10);
  EXPECT_TRUE(limiter.allow("222222222", t0 + 50ms));
  // Long idle buckets are forgotten; they come back full.
  allowed = 0;
  for (int i = 0; i < 1000; ++i) allowed += limiter.allow("111111111", t0 + 1h);
  EXPECT_EQ(allowed, 400);
}

TEST(RateLimiterTest, ZeroRateTurnsTheMessageLimitOff) {
  DeviceRateLimiter off(0, 0);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(off.allow("111111111", t0));
}

TEST(RateLimiterTest, ConnectRequestsAllowSixPerPairInAnyMinute) {
  ConnectRequestLimiter limiter;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.allow("111111111", "999999999", t0 + i * 5s)) << i;
  EXPECT_FALSE(limiter.allow("111111111", "999999999", t0 + 30s));
  EXPECT_FALSE(limiter.allow("111111111", "999999999", t0 + 59s));
  // The window slides: the first attempt (t0) leaves it at t0+60s, the second at t0+65s.
  EXPECT_TRUE(limiter.allow("111111111", "999999999", t0 + 60s));
  EXPECT_FALSE(limiter.allow("111111111", "999999999", t0 + 61s));
  EXPECT_TRUE(limiter.allow("111111111", "999999999", t0 + 65s));
}

TEST(RateLimiterTest, ManyRequestersTogetherAreCappedPerTarget) {
  ConnectRequestLimiter limiter;
  int allowed = 0;
  for (int r = 0; r < 20; ++r) {
    for (int i = 0; i < 6; ++i) allowed += limiter.allow(std::to_string(100000000 + r), "999999999", t0 + 1s);
  }
  EXPECT_EQ(allowed, static_cast<int>(ConnectRequestLimiter::kPerTarget));
  EXPECT_TRUE(limiter.allow("100000000", "888888888", t0 + 1s));
}

Result<Config> configFrom(std::map<std::string, std::string> vars) {
  return loadConfig([vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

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
}

TEST(ConfigTest, ReadsEachVariable) {
  auto cfg = configFrom({{"VELMOR_LISTEN", "[::1]:0"},
                         {"VELMOR_TLS_CERT", "/etc/velmor/cert.pem"},
                         {"VELMOR_TLS_KEY", "/etc/velmor/key.pem"},
                         {"VELMOR_DATA_DIR", "/var/lib/velmor"},
                         {"DATABASE_URL", "postgresql://velmor@db/velmor"},
                         {"TURN_SECRET", "s"},
                         {"TURN_URLS", " turn:a:3478 ,, turns:b:5349 "},
                         {"VELMOR_RELEASE_FILE", "/etc/velmor/releases.json"},
                         {"VELMOR_RATE_LIMIT", "50:80"}});
  ASSERT_TRUE(cfg) << cfg.errorText();
  EXPECT_EQ(hostPort(cfg->listenHost, cfg->listenPort), "[::1]:0");
  EXPECT_TRUE(cfg->tls());
  EXPECT_EQ(cfg->dataDir, "/var/lib/velmor");
  EXPECT_TRUE(cfg->postgres());
  EXPECT_EQ(cfg->turnUrls, (std::vector<std::string>{"turn:a:3478", "turns:b:5349"}));
  EXPECT_TRUE(cfg->turnConfigured());
  EXPECT_EQ(cfg->releaseFile, "/etc/velmor/releases.json");
  EXPECT_EQ(cfg->messageRate.perSecond, 50);
  EXPECT_EQ(cfg->messageRate.burst, 80);
}

TEST(ConfigTest, RejectsValuesItCannotUse) {
  const std::map<std::string, std::string> bad[] = {
      {{"VELMOR_LISTEN", "8080"}},    {{"VELMOR_LISTEN", "127.0.0.1:99999"}},
      {{"VELMOR_TLS_KEY", "/k.pem"}}, {{"DATABASE_URL", "sqlite:///tmp/x.db"}},
      {{"VELMOR_RATE_LIMIT", "-1"}},  {{"VELMOR_RATE_LIMIT", "10:0"}},
  };
  for (const auto& vars : bad) {
    auto cfg = configFrom(vars);
    EXPECT_FALSE(cfg) << vars.begin()->first << "=" << vars.begin()->second;
    if (!cfg) {
      EXPECT_NE(cfg.errorText().find(vars.begin()->first), std::string::npos) << cfg.errorText();
    }
  }
}

TEST(ReleaseCatalogTest, VersionsCompareNumericallyAsTheProgramReadsThem) {
  EXPECT_GT(versionOrder("0.100.0"), versionOrder("0.99.9"));
  EXPECT_EQ(versionOrder("1.2"), versionOrder("1.2.0"));
  EXPECT_EQ(versionOrder("1.2.3-beta"), versionOrder("1.2.3"));
  EXPECT_EQ(versionOrder("v1.2.3"), 0);
}

}  // namespace
}  // namespace velmor::server
