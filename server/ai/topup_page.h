// The page the program opens in the browser to top up a device's credits: the balance, and the way to
// the payment service when the server has one (AI_TOPUP_URL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_routes.h"

namespace velmor::server::ai {

std::string htmlEscape(std::string_view s);

// `balanceTokens` is nothing for a device the server does not know.
HttpResponse topupPage(std::string_view deviceId, std::string_view pack, std::optional<int64_t> balanceTokens,
                       bool unlimited, std::string_view topupUrl);

}  // namespace velmor::server::ai
