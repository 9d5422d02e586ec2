/*
 * Runs one streaming chat-completions POST through libcurl on the calling thread, and turns every
 * way it can end into either an Error text or an UpstreamAnswer. complete builds the headers and a
 * Transfer, then hands the Transfer to two curl callbacks. onWrite feeds 2xx bodies to
 * UpstreamStreamReader and reports growth through onText, or keeps the start of any other body.
 * onProgress watches the stop flag and the idle timer. A callback that aborts records its reason
 * in Transfer::failure, and complete checks that before curl's result code.
 */
#include "server/ai/upstream_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "server/ai/upstream_stream.h"

namespace velmor::server::ai {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Enough of an error page to find the service's own message in it.
constexpr size_t kMaxErrorBody = size_t{16} * 1024;

// Lets unique_ptr release the easy handle with curl_easy_cleanup on every return path of complete.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees the whole header list at once; the list must outlive curl_easy_perform, because
// CURLOPT_HTTPHEADER keeps only a pointer to it.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by both callbacks for one transfer; it lives on complete's stack, which is valid
// because the callbacks run only inside curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const UpstreamClient::OnText* onText = nullptr;
  const UpstreamClient::Stopped* stopped = nullptr;
  // The longest allowed gap between received data or upload progress.
  SteadyClock::duration idle{};
  SteadyClock::time_point lastData;  // or the last progress sending the request
  curl_off_t sent = 0;
  // The cached HTTP status, 0 until the first body bytes arrive.
  long status = 0;
  UpstreamStreamReader reader;
  std::string errorBody;
  std::optional<Error> failure;  // why a callback stopped the transfer
};

// Returning anything but n makes curl abort with a write error, so every abort first records its
// reason in failure.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.lastData = SteadyClock::now();
  // Read once, at the first body chunk, when the headers are already in.
  if (t.status == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status < 200 || t.status >= 300) {
    // Keeps at most kMaxErrorBody bytes: once 16384 are held, the min yields 0, yet n is still
    // returned so the error response is read to its end.
    t.errorBody.append(data, std::min(n, kMaxErrorBody - t.errorBody.size()));
    return n;
  }
  // onText fires only when a chunk added text, not for keep-alives or usage-only lines.
  const size_t before = t.reader.text().size();
  if (auto st = t.reader.feed(std::string_view(data, n)); !st) {
    t.failure = st.error();
    return 0;
  }
  // Stopped is asked first, so a stopped request does not call onText again.
  if ((*t.stopped)() || (t.reader.text().size() != before && !(*t.onText)(t.reader.text()))) {
    t.failure = Error{"stopped"};
    return 0;
  }
  return n;
}

// Only the upload count is used. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  // A screenshot takes a while to send to a distant service; that is not the service being idle.
  if (ulnow > t.sent) {
    t.sent = ulnow;
    t.lastData = SteadyClock::now();
  }
  if ((*t.stopped)()) {
    t.failure = Error{"stopped"};
    return 1;
  }
  // Example: with idle at 30 s and nothing received or sent for 31 s, the message names 30 s.
  if (SteadyClock::now() - t.lastData > t.idle) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.idle).count();
    t.failure = Error{"the assistant service sent nothing for " + std::to_string(seconds) + " s"};
    return 1;
  }
  return 0;
}

// The service's own words when its error page is the usual {"error":{"message":...}}.
std::string serviceMessage(const std::string& body) {
  // Anything that is not a JSON object falls through to the raw text below.
  const nlohmann::json j = velmor::json::parseLimited(body);
  if (j.is_object()) {
    if (auto e = j.find("error"); e != j.end()) {
      if (e->is_string()) return e->get<std::string>();
      if (e->is_object()) {
        if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
      }
    }
  }
  // The first 200 bytes, with trailing line ends and spaces trimmed; an empty body yields an empty
  // message, and complete then leaves off the ": " part.
  std::string text = body.substr(0, 200);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// curl_global_init must run once per process before handles are used; call_once keeps that true
// when clients are built on several threads.
UpstreamClient::UpstreamClient(const AiConfig& cfg) : cfg_(cfg) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<UpstreamAnswer> UpstreamClient::complete(const std::string& body, const OnText& onText,
                                                const Stopped& stopped) const {
  // A fresh handle per request, so concurrent calls share no curl state.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error{"the assistant service could not be reached: curl_easy_init failed"};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&headers](const std::string& h) {
    // Each append returns the list's head, which the unique_ptr takes over.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  };
  addHeader("Content-Type: application/json");
  addHeader("Accept: text/event-stream");
  if (!cfg_.apiKey.empty()) addHeader("Authorization: Bearer " + cfg_.apiKey);
  // curl would wait up to a second for "100 Continue" before sending a large body; services do not
  // need the pause.
  addHeader("Expect:");

  Transfer t;
  t.curl = curl.get();
  t.onText = &onText;
  t.stopped = &stopped;
  t.idle = cfg_.idle;
  // The idle clock starts here, so connecting and sending count against it.
  t.lastData = SteadyClock::now();
  const std::string url = cfg_.upstreamUrl + "/chat/completions";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Refuses any scheme but http and https, whatever upstreamUrl names.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops curl using signals for its timeouts; needed off the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy POSTFIELDS, so body must live until perform returns; the explicit size
  // avoids a strlen.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; without this, the idle and stop checks would run only
  // when data arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Timeouts count in seconds: 120 becomes 120000 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg_.timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg_.idle.count() * 1000));
  // Tokens should reach the person as they come, not in whole packets.
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);

  const CURLcode rc = curl_easy_perform(c);
  // A callback abort surfaces as a generic curl code; the recorded reason is the one to report.
  if (t.failure) return *t.failure;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Error{"the assistant service did not finish its answer within " +
                 std::to_string(cfg_.timeout.count()) + " s"};
  }
  if (rc != CURLE_OK)
    return Error{std::string("the assistant service could not be reached: ") + curl_easy_strerror(rc)};
  long status = 0;
  // Asked again, since onWrite sets t.status only when a body arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    std::string message = serviceMessage(t.errorBody);
    // Example: 429 with {"error":{"message":"Rate limit"}} gives "…status 429: Rate limit".
    return Error{"the assistant service answered with status " + std::to_string(status) +
                 (message.empty() ? "" : ": " + message)};
  }
  // finish handles a last unterminated line and fails unless "[DONE]" or a finish reason arrived.
  if (auto st = t.reader.finish(); !st) return st.error();
  return UpstreamAnswer{t.reader.text(), t.reader.totalTokens()};
}

}  // namespace velmor::server::ai
