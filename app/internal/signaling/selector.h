// The ordered list of signalling server URLs and the position in it. Shared by the signalling run
// loop, configuration saving and the probe operations, so every access takes the one lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::signaling {

class URLSelector {
 public:
  // An empty list is stored as one empty entry so that the list is never empty.
  explicit URLSelector(std::vector<std::string> urls = {});

  std::string current() const;
  // Moves to the next entry, wrapping to the first after the last.
  void advance();
  // Back to the first entry.
  void reset();
  // Replaces the list and moves to its first entry; a connection in use is not touched, the new
  // list applies from the next connection attempt on.
  void setURLs(std::vector<std::string> urls);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
  std::size_t idx_ = 0;
};

}  // namespace velmor::signaling
