/*
 * Serves one signed-in account's /api/book/ requests: bookRequest splits the rest of the path into
 * a kind and an optional id, percent-decodes and checks the id, calls the store, and shapes its
 * result through list, stored or deleted, which turn store errors into 500s.
 */
#include "server/account/book_routes.h"

#include "server/account/answers.h"

namespace velmor::server::account {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpResponse methodNotAllowed(const char* allow) {
  HttpResponse r = errorAnswer(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

template <class Item>
HttpResponse list(const Result<std::vector<Item>>& items) {
  if (!items) return internalError(items.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Item& item : *items) out.push_back(encode(item));
  return jsonAnswer(200, out);
}

template <class Item>
HttpResponse stored(const Result<std::optional<Item>>& item) {
  if (!item) return internalError(item.error());
  // An empty optional means the store refused a new item because the account already holds
  // kMaxBookItems of that kind.
  if (!item->has_value()) {
    return errorAnswer(409, "address book is full");
  }
  return jsonAnswer(200, encode(**item));
}

HttpResponse deleted(const Status& st) {
  if (!st) return internalError(st.error());
  return HttpResponse{204, "", "", {}};
}

}  // namespace

std::optional<std::string> decodePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    // Two characters must follow '%': for "ab%4" (size 4), i is 2 and i + 2 is 4, not below 4, so
    // it fails.
    if (i + 2 >= segment.size()) return std::nullopt;
    const int hi = hexValue(segment[i + 1]);
    const int lo = hexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // A decoded byte may be '/', NUL or not UTF-8; the id check that follows rejects only what
    // fails UTF-8 serialisation or the length limit.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

HttpResponse bookRequest(AccountStore& store, std::string_view accountId, const HttpRequest& req,
                         std::string_view rest) {
  const std::string& m = req.method;
  const auto slash = rest.find('/');
  // With no slash, npos makes substr take all of rest: "groups" lists, while "groups/g1" targets
  // item g1.
  const std::string_view kind = rest.substr(0, slash);
  const bool groups = kind == "groups";
  if (!groups && kind != "contacts") return errorAnswer(404, "not found");

  if (slash == std::string_view::npos) {
    if (m != "GET") return methodNotAllowed("GET");
    return groups ? list(store.groups(accountId)) : list(store.contacts(accountId));
  }
  const std::string_view segment = rest.substr(slash + 1);
  // Splitting on the raw path before decoding keeps an escaped slash, "%2F", inside one id rather
  // than adding a level.
  if (segment.empty() || segment.find('/') != std::string_view::npos) return errorAnswer(404, "not found");
  const auto id = decodePathSegment(segment);
  if (!id) return errorAnswer(400, "the id in the path is not properly escaped");
  if (!validItemId(*id)) {
    return errorAnswer(400, "id must be 1 to " + std::to_string(kMaxItemIdBytes) + " bytes of UTF-8 text");
  }

  // DELETE is handled before any body is read; every other method but PUT on an item gets 405.
  if (m == "DELETE") {
    return deleted(groups ? store.deleteGroup(accountId, *id) : store.deleteContact(accountId, *id));
  }
  if (m != "PUT") return methodNotAllowed("PUT, DELETE");
  if (groups) {
    auto g = decodeGroup(req.body, *id);
    if (!g) return errorAnswer(400, g.errorText());
    return stored(store.putGroup(accountId, *g, kMaxBookItems));
  }
  auto c = decodeContact(req.body, *id);
  if (!c) return errorAnswer(400, c.errorText());
  return stored(store.putContact(accountId, *c, kMaxBookItems));
}

}  // namespace velmor::server::account
