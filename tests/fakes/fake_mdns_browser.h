// An MdnsBrowser that answers at once with the services (or the error) it was given, and keeps
// what the last browse asked for.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/platform/mdns_browser.h"

namespace velmor::test {

class FakeMdnsBrowser : public platform::MdnsBrowser {
 public:
  struct Request {
    std::string type;
    std::string domain;
    std::chrono::milliseconds duration{0};
    std::stop_token st;
  };

  explicit FakeMdnsBrowser(
      Result<std::vector<platform::MdnsService>> answer = std::vector<platform::MdnsService>{})
      : answer_(std::move(answer)) {}

  Result<std::vector<platform::MdnsService>> browse(const std::string& type, const std::string& domain,
                                                    std::chrono::milliseconds duration,
                                                    std::stop_token st) override {
    std::lock_guard lock(mu_);
    last_ = Request{type, domain, duration, std::move(st)};
    return answer_;
  }

  std::optional<Request> lastRequest() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  mutable std::mutex mu_;
  Result<std::vector<platform::MdnsService>> answer_;
  std::optional<Request> last_;
};

}  // namespace velmor::test
