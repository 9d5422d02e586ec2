// Signals that arrived before the session they belong to was built, kept in arrival order and
// replayed to it. Bounded: a device that never builds that session would otherwise keep every
// stray signal; the oldest go first.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace velmor::controller {

template <class Signal>
class HeldSignals {
 public:
  explicit HeldSignals(size_t capacity) : capacity_(capacity) {}

  void push(Signal s) {
    held_.push_back(std::move(s));
    while (held_.size() > capacity_) held_.pop_front();
  }
  // Everything held, oldest first; nothing is held afterwards.
  std::vector<Signal> take() {
    std::vector<Signal> out(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    return out;
  }
  void clear() { held_.clear(); }

 private:
  size_t capacity_;
  std::deque<Signal> held_;
};

}  // namespace velmor::controller
