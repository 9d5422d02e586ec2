// The address-book endpoints of one signed-in account: GET /api/book/groups and /contacts, PUT and
// DELETE of /api/book/groups/{id} and /contacts/{id}.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/account/account_store.h"
#include "server/http_routes.h"

namespace velmor::server::account {

// Per kind and account: a long address book is a few hundred entries.
inline constexpr int64_t kMaxBookItems = 10'000;

// `rest` is the path after "/api/book/". Every answer concerns `accountId`'s items only.
HttpResponse bookRequest(AccountStore& store, std::string_view accountId, const HttpRequest& req,
                         std::string_view rest);

// One percent-escaped path segment, decoded; nothing for a broken escape. '+' stays a '+'.
std::optional<std::string> decodePathSegment(std::string_view segment);

}  // namespace velmor::server::account
