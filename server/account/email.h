// The form an account's e-mail address is kept and compared in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::server::account {

inline constexpr size_t kMaxEmailBytes = 254;
inline constexpr size_t kMaxEmailLocalBytes = 64;

// Trimmed of surrounding white space and lower-cased (ASCII only: the same address typed twice must
// match, and no locale may change that), or nothing when it cannot be an address: longer than 254
// bytes, not exactly one '@', an empty or over-long local part, a domain without an inner dot, or a
// space or control character anywhere.
std::optional<std::string> normaliseEmail(std::string_view text);

}  // namespace velmor::server::account
