// The signed-in account as "account.json" keeps it: e-mail, bearer token, the end of the sign-in,
// and the key that seals the book's saved passwords for the server. Token and key are written only
// in protected form; a token stored in clear by an older version still reads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/data_protector.h"
#include "common/result.h"

namespace velmor::account {

using BookKey = std::array<uint8_t, 32>;

struct State {
  std::string email;
  std::string token;  // in clear while loaded
  int64_t expiresAt = 0;
  std::optional<BookKey> bookKey;  // none: the server gave no salt, passwords are not sent
};

// Nothing when the file is missing, unreadable, not JSON or has no token; an expired state loads.
// A key that no longer unprotects is dropped (the next sign-in derives it again).
std::optional<State> loadState(const std::filesystem::path& path, platform::DataProtector& protector);

// Replaces the file (mode 0600) with the token and key protected.
Status saveState(const std::filesystem::path& path, const State& state, platform::DataProtector& protector);

}  // namespace velmor::account
