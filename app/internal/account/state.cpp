/*
 * loadState reads the file and requires an object with a non-empty token. It turns the stored
 * token into clear text through revealStored, then unprotects and base64-decodes the book key. A
 * key that fails any step is dropped with a warning, but the state still loads. saveState does the
 * reverse, writing the token and key protected.
 */
#include "app/internal/account/state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "common/files.h"
#include "common/json_fields.h"
#include "common/json_parse.h"
#include "common/log.h"

namespace velmor::account {

std::optional<State> loadState(const std::filesystem::path& path, platform::DataProtector& protector) {
  auto text = files::read(path);
  if (!text) return std::nullopt;
  const nlohmann::json j = json::parseLimited(*text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  State s;
  std::string sealedKey;
  json::FieldReader r(j);
  r.text("email", s.email);
  r.text("token", s.token);
  r.integer("expiresAt", s.expiresAt);
  r.text("bookKey", sealedKey);
  // A wrongly typed field or an empty token gives no state at all.
  if (!r.ok() || s.token.empty()) return std::nullopt;
  auto token = platform::revealStored(protector, s.token);
  if (!token) {
    log::warn("account token unreadable", {{"err", token.error().text}});
    return std::nullopt;
  }
  s.token = std::move(*token);
  if (!sealedKey.empty()) {
    auto key = protector.unprotect(sealedKey);
    auto bytes = key ? base64Decode(*key) : std::nullopt;
    // The decoded key must be exactly 32 bytes. Any other size is dropped, and the user stays
    // signed in without a key.
    if (bytes && bytes->size() == BookKey{}.size()) {
      BookKey k{};
      std::copy(bytes->begin(), bytes->end(), k.begin());
      s.bookKey = k;
    } else {
      // "wrong size" is logged whenever unprotect succeeded, which includes base64 that failed to
      // decode.
      log::warn("account book key unreadable", {{"err", key ? "wrong size" : key.error().text}});
    }
  }
  return s;
}

Status saveState(const std::filesystem::path& path, const State& state, platform::DataProtector& protector) {
  auto token = protector.protect(state.token);
  if (!token) return wrap("protect token", token.error());
  nlohmann::ordered_json j{{"email", state.email}, {"token", *token}, {"expiresAt", state.expiresAt}};
  // Without a key no bookKey member is written, and a later load leaves the key empty.
  if (state.bookKey) {
    auto key = protector.protect(base64Encode(std::span<const uint8_t>(*state.bookKey)));
    if (!key) return wrap("protect book key", key.error());
    j["bookKey"] = *key;
  }
  // The parent directory is created before the atomic write into it.
  if (auto st = files::mkdirPrivate(path.parent_path()); !st) return st;
  return files::writeAtomicPrivate(path, j.dump(2));
}

}  // namespace velmor::account
