#include "app/internal/signaling/selector.h"

#include <utility>

namespace velmor::signaling {
namespace {

std::vector<std::string> neverEmpty(std::vector<std::string> urls) {
  if (urls.empty()) urls.emplace_back();
  return urls;
}

}  // namespace

URLSelector::URLSelector(std::vector<std::string> urls) : urls_(neverEmpty(std::move(urls))) {}

std::string URLSelector::current() const {
  std::lock_guard lock(mu_);
  return urls_[idx_];
}

void URLSelector::advance() {
  std::lock_guard lock(mu_);
  idx_ = (idx_ + 1) % urls_.size();
}

void URLSelector::reset() {
  std::lock_guard lock(mu_);
  idx_ = 0;
}

void URLSelector::setURLs(std::vector<std::string> urls) {
  auto list = neverEmpty(std::move(urls));
  std::lock_guard lock(mu_);
  urls_ = std::move(list);
  idx_ = 0;
}

}  // namespace velmor::signaling
