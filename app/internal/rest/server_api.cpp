#include "app/internal/rest/server_api.h"

namespace velmor::rest {

Result<Response> ServerApi::send(Request req, const std::string& bearer) const {
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
  return perform(req, scope_);
}

Result<Response> ServerApi::get(const std::string& path, std::chrono::milliseconds timeout,
                                const std::string& bearer) const {
  return send(Request{.method = "GET", .url = baseUrl_ + path, .timeout = timeout}, bearer);
}

Result<Response> ServerApi::head(const std::string& path, std::chrono::milliseconds timeout) const {
  return send(Request{.method = "HEAD", .url = baseUrl_ + path, .timeout = timeout}, {});
}

Result<Response> ServerApi::postJson(const std::string& path, std::string body,
                                     std::chrono::milliseconds timeout, const std::string& bearer) const {
  Request req{.method = "POST", .url = baseUrl_ + path, .body = std::move(body), .timeout = timeout};
  req.headers.emplace_back("Content-Type", "application/json");
  return send(std::move(req), bearer);
}

Result<Response> ServerApi::putJson(const std::string& path, std::string body,
                                    std::chrono::milliseconds timeout, const std::string& bearer) const {
  Request req{.method = "PUT", .url = baseUrl_ + path, .body = std::move(body), .timeout = timeout};
  req.headers.emplace_back("Content-Type", "application/json");
  return send(std::move(req), bearer);
}

Result<Response> ServerApi::del(const std::string& path, std::chrono::milliseconds timeout,
                                const std::string& bearer) const {
  return send(Request{.method = "DELETE", .url = baseUrl_ + path, .timeout = timeout}, bearer);
}

}  // namespace velmor::rest
