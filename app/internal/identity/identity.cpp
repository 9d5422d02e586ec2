#include "app/internal/identity/identity.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/internal/rest/http_client.h"
#include "common/files.h"
#include "common/json_fields.h"

namespace velmor::identity {

Result<Identity> decodeIdentity(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Error{"invalid character in JSON"};
  if (!j.is_object()) return Error{"json: cannot unmarshal into identity"};
  Identity id;
  json::FieldReader r(j);
  r.text("device_id", id.deviceId);
  r.text("device_token", id.deviceToken);
  if (!r.ok()) return Error{r.error()};
  return id;
}

Result<Identity> Manager::load(std::stop_token scope, const std::string& serverURL,
                               const std::string& platform, const std::string& version,
                               bool* tokenUnreadable) {
  if (tokenUnreadable) *tokenUnreadable = false;
  bool notFound = false;
  auto text = files::read(path_, &notFound);
  if (text) {
    auto id = decodeIdentity(*text);
    if (!id) return wrap("read identity", id.error());
    if (id->complete()) {
      auto token = platform::revealStored(protector_, id->deviceToken);
      if (!token) {
        if (tokenUnreadable) *tokenUnreadable = true;
        return wrap("read identity", wrap("device token", token.error()));
      }
      id->deviceToken = std::move(*token);
    }
    if (id->complete()) return id;
    notFound = true;  // an incomplete identity counts as a missing one
  }
  if (!notFound) return wrap("read identity", text.error());

  auto fresh = registerDevice(std::move(scope), serverURL, platform, version);
  if (!fresh) return wrap("register with server", fresh.error());
  if (auto st = save(*fresh); !st) return wrap("save identity", st.error());
  return fresh;
}

Result<Identity> Manager::registerAsNew(std::stop_token scope, const std::string& serverURL,
                                        const std::string& platform, const std::string& version,
                                        std::filesystem::path* keptAside) {
  if (keptAside) keptAside->clear();
  auto fresh = registerDevice(std::move(scope), serverURL, platform, version);
  if (!fresh) return wrap("register with server", fresh.error());
  auto bytes = encode(*fresh);
  if (!bytes) return wrap("save identity", bytes.error());
  auto aside = moveAside();
  if (!aside) return wrap("keep old identity", aside.error());
  if (keptAside) *keptAside = *aside;
  if (auto st = files::writePrivate(path_, *bytes); !st) return wrap("save identity", st.error());
  return fresh;
}

Result<Identity> Manager::registerDevice(std::stop_token scope, const std::string& serverURL,
                                         const std::string& platform, const std::string& version) {
  nlohmann::ordered_json body{{"app_version", version}, {"platform", platform}};
  rest::Request req{.method = "POST", .url = serverURL + "/api/device/register", .body = body.dump()};
  req.headers.emplace_back("Content-Type", "application/json");
  auto resp = rest::perform(req, std::move(scope));
  if (!resp) return resp.error();
  if (resp->status != 201) return Error{"register: server returned " + std::to_string(resp->status)};
  return decodeIdentity(resp->body);
}

Result<std::string> Manager::encode(const Identity& id) {
  std::string token;
  if (!id.deviceToken.empty()) {
    auto sealed = protector_.protect(id.deviceToken);
    if (!sealed) return sealed.error();
    token = *sealed;
  }
  nlohmann::ordered_json j{{"device_id", id.deviceId}, {"device_token", token}};
  return j.dump(2);
}

Status Manager::save(const Identity& id) {
  if (auto st = files::mkdirPrivate(path_.parent_path()); !st) return st;
  auto bytes = encode(id);
  if (!bytes) return bytes.error();
  return files::writePrivate(path_, *bytes);
}

Result<std::filesystem::path> Manager::moveAside() {
  if (auto st = files::mkdirPrivate(path_.parent_path()); !st) return st.error();
  for (int n = 1; n <= 100; ++n) {
    std::filesystem::path aside = path_.string() + ".unreadable";
    if (n > 1) aside += "." + std::to_string(n);
    // RENAME_NOREPLACE: an older file kept aside is never overwritten.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == ENOENT) return std::filesystem::path();
    if (errno != EEXIST) return Error{files::errnoText("rename", path_, errno)};
  }
  return Error{"rename " + path_.string() + ": too many files kept aside already"};
}

}  // namespace velmor::identity
