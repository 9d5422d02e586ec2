// One HTTP request/response over libcurl, bound to a cancellation scope and an overall time limit.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velmor::rest {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Covers connecting, sending and reading the whole answer; zero means no limit but the scope.
  std::chrono::milliseconds timeout{0};
  // When set, the body is handed over piece by piece as it arrives (with the answer's status)
  // instead of being collected; returning false ends the transfer, and `perform` then answers
  // with the status and an empty body.
  std::function<bool(long status, std::string_view piece)> onBody;
};

struct Response {
  long status = 0;
  std::string body;
};

// Performs the request. Transport failures and time-outs come back as `<METHOD> "<url>": <cause>`;
// a cancelled scope ends the request promptly with "context canceled". Redirects, proxies and TLS
// are libcurl's defaults.
Result<Response> perform(const Request& req, std::stop_token st = {});

}  // namespace velmor::rest
