// Local candidates held until the description they belong to has gone out.
#include "app/internal/gst/local_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/internal/gst/signal_json.h"

namespace velmor::gst {
namespace {

constexpr const char* kOffer =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:first\r\na=mid:video0\r\n";
constexpr const char* kHost = "candidate:1 1 udp 1 127.0.0.1 9 typ host";
constexpr const char* kOther = "candidate:2 1 udp 1 127.0.0.1 10 typ host";

std::string jsonOf(const char* candidate, const char* ufrag) {
  return encodeCandidate({candidate, "video0", 0, ufrag});
}

TEST(LocalCandidates, HoldsCandidatesUntilTheDescriptionWentOutThenPassesThem) {
  LocalCandidates candidates;
  EXPECT_EQ(candidates.add(0, kHost), std::nullopt);
  EXPECT_EQ(candidates.add(0, std::string("a=") + kOther), std::nullopt);
  EXPECT_EQ(candidates.described(kOffer),
            (std::vector<std::string>{jsonOf(kHost, "first"), jsonOf(kOther, "first")}));
  EXPECT_EQ(candidates.add(0, kHost), jsonOf(kHost, "first"));
  EXPECT_TRUE(candidates.described(kOffer).empty()) << "nothing is sent twice";
}

TEST(LocalCandidates, LaterCandidatesFollowTheLastDescription) {
  LocalCandidates candidates;
  EXPECT_TRUE(candidates.described(kOffer).empty());
  std::string again = kOffer;
  again.replace(again.find("first"), 5, "again");
  EXPECT_TRUE(candidates.described(again).empty());
  EXPECT_EQ(candidates.add(0, kHost), jsonOf(kHost, "again"));
}

}  // namespace
}  // namespace velmor::gst
