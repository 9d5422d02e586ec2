/*
 * Normalises e-mail addresses: trims white space, checks length, characters, the single '@' and
 * the domain's dots, then lower-cases ASCII letters so the result can be stored and compared as
 * is.
 */
#include "server/account/email.h"

#include <algorithm>

namespace velmor::server::account {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool forbidden(unsigned char c) {
  // Space, every control byte below it and DEL; bytes from 0x80 up pass, so UTF-8 addresses are
  // kept.
  return c <= 0x20 || c == 0x7f;
}

}  // namespace

std::optional<std::string> normaliseEmail(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // The limit applies after trimming, so padding around a 254-byte address does not reject it.
  if (text.empty() || text.size() > kMaxEmailBytes) return std::nullopt;
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return forbidden(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (local.empty() || local.size() > kMaxEmailLocalBytes) return std::nullopt;
  // "a.b", not ".ab", "ab." or "a..b": a name a mail server could be looked up under.
  const auto dot = domain.find('.');
  if (dot == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace velmor::server::account
