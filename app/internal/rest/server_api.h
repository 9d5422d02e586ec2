// The program's REST conventions: base URL + path, per-request overall time limit, device/account/no
// authorization, JSON bodies, every request bound to the application scope.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "app/internal/rest/http_client.h"

namespace velmor::rest {

enum class Auth { kNone, kBearer };

class ServerApi {
 public:
  // `baseUrl` carries no trailing slash; paths are appended as text.
  ServerApi(std::string baseUrl, std::stop_token scope)
      : baseUrl_(std::move(baseUrl)), scope_(std::move(scope)) {}

  const std::string& baseUrl() const { return baseUrl_; }

  Result<Response> get(const std::string& path, std::chrono::milliseconds timeout,
                       const std::string& bearer = {}) const;
  Result<Response> head(const std::string& path, std::chrono::milliseconds timeout) const;
  // POST with `Content-Type: application/json`.
  Result<Response> postJson(const std::string& path, std::string body, std::chrono::milliseconds timeout,
                            const std::string& bearer = {}) const;
  // PUT with `Content-Type: application/json`, and DELETE; `path` as for the others.
  Result<Response> putJson(const std::string& path, std::string body, std::chrono::milliseconds timeout,
                           const std::string& bearer = {}) const;
  Result<Response> del(const std::string& path, std::chrono::milliseconds timeout,
                       const std::string& bearer = {}) const;

 private:
  Result<Response> send(Request req, const std::string& bearer) const;

  std::string baseUrl_;
  std::stop_token scope_;
};

}  // namespace velmor::rest
