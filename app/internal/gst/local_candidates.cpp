#include "app/internal/gst/local_candidates.h"

#include "app/internal/gst/signal_json.h"
#include "app/internal/gst/trickle.h"

namespace velmor::gst {

std::optional<std::string> LocalCandidates::add(unsigned mline, std::string candidate) {
  if (!localSdp_) {
    held_.emplace_back(mline, std::move(candidate));
    return std::nullopt;
  }
  return encodeCandidate(localCandidate(mline, candidate, *localSdp_));
}

std::vector<std::string> LocalCandidates::described(std::string localSdp) {
  localSdp_ = std::move(localSdp);
  std::vector<std::string> out;
  out.reserve(held_.size());
  for (const auto& [mline, candidate] : held_)
    out.push_back(encodeCandidate(localCandidate(mline, candidate, *localSdp_)));
  held_.clear();
  return out;
}

}  // namespace velmor::gst
