// webrtcbin's local candidates on their way to the peer, in their JSON form. webrtcbin finds the
// first ones while the description is still being made, and a peer must not get a candidate before
// the description it belongs to, so they are held until that has gone out. Not locked: both calls
// are posted to the one thread that sends the candidates.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::gst {

class LocalCandidates {
 public:
  // The candidate's JSON form to send now, or nullopt while candidates are held.
  std::optional<std::string> add(unsigned mline, std::string candidate);
  // Takes the description that went out, which this and later candidates are described against,
  // and returns the held candidates' JSON forms, oldest first.
  std::vector<std::string> described(std::string localSdp);

 private:
  std::optional<std::string> localSdp_;  // the description that went out last
  std::vector<std::pair<unsigned, std::string>> held_;
};

}  // namespace velmor::gst
