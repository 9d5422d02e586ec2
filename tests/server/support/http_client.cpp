/*
 * Sends HTTP requests through libcurl for the server tests and registers throwaway devices through
 * the server's registration endpoint. httpRequest uses one easy handle per call, gathers the body
 * and lower-cased headers through callbacks into an HttpReply, and reports transport failures as
 * text in reply.error. registerTestDevice builds on it and throws unless the server answers 201
 * with string device_id and device_token fields.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/server/support/server_process.h"

namespace velmor::testsupport {
namespace {

// Returning size * count tells curl every byte was taken; any other count would abort the
// transfer.
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per header line, the status line and the final blank line included; lines without a
// colon are skipped. Names are lower-cased and a repeated header keeps its last value, so
// "Content-Type: text/plain\r\n" becomes the entry content-type = text/plain.
size_t appendHeader(char* data, size_t size, size_t count, void* out) {
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = std::string(value);
  }
  return size * count;
}

}  // namespace

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers, const std::string& caFile,
                      const std::string& sourceAddress) {
  static std::once_flag init;
  // curl_global_init must run before any handle is created and is not safe to run concurrently, so
  // it runs once per process.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without NOBODY a HEAD request would wait for a body that never arrives.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Setting the size explicitly keeps curl from measuring the body with strlen, and a POST with an
  // empty body still sends an explicit zero-length body.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The server gives a request body 30 s; the sanitizer builds need several seconds for the largest
  // bodies the tests send (megabytes of JSON), so a shorter limit here fails a working server.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps curl from using signals for its timeouts, which matters in a multithreaded test process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy disables any proxy from the environment, so requests go straight to the local
  // server.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // The "host!" prefix makes curl bind to that address rather than look up an interface name,
  // which lets tests appear to come from other loopback addresses.
  const std::string source = "host!" + sourceAddress;
  if (!sourceAddress.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    // The status is read only when the transfer completed; on failure the curl message is kept
    // instead.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

TestDevice registerTestDevice(const std::string& baseUrl, const std::string& caFile,
                              const std::string& sourceAddress) {
  const HttpReply r =
      httpRequest("POST", baseUrl + "/api/device/register", R"({"app_version":"0.41.2","platform":"linux"})",
                  {"Content-Type: application/json"}, caFile, sourceAddress);
  if (r.status != 201) {
    throw std::runtime_error("register device: status " + std::to_string(r.status) + " " + r.error + " " +
                             r.body);
  }
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the is_object
  // check below.
  const auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.value("device_id", nlohmann::json()).is_string() ||
      !j.value("device_token", nlohmann::json()).is_string()) {
    throw std::runtime_error("register device: unexpected body " + r.body);
  }
  return TestDevice{j["device_id"].get<std::string>(), j["device_token"].get<std::string>()};
}

}  // namespace velmor::testsupport
