// A DataProtector whose protected form is the clear text behind a marker: no key, no keyring, and
// stored values stay readable in test failures.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/data_protector.h"

namespace velmor::test {

class FakeDataProtector : public platform::DataProtector {
 public:
  static constexpr std::string_view kMarker = "fake-protected:";

  Result<std::string> protect(std::string_view clear) override {
    return std::string(kMarker) + std::string(clear);
  }
  bool isProtected(std::string_view stored) const override { return stored.starts_with(kMarker); }
  Result<std::string> unprotect(std::string_view stored) override {
    if (!stored.starts_with(kMarker)) return Error{"not protected by this user"};
    return std::string(stored.substr(kMarker.size()));
  }
};

}  // namespace velmor::test
