#include "app/internal/rest/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/cancel.h"

namespace velmor::rest {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { static CurlGlobal g; });
}

struct BodySink {
  CURL* easy = nullptr;
  const Request* req = nullptr;
  std::string* collected = nullptr;
  bool stoppedByReader = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (!sink->req->onBody) {
    sink->collected->append(data, size * n);
    return size * n;
  }
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (sink->req->onBody(status, std::string_view(data, size * n))) return size * n;
  sink->stoppedByReader = true;
  return 0;  // libcurl ends the transfer with a write error
}

struct EasyCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiCloser {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<Response> perform(const Request& req, std::stop_token st) {
  ensureGlobalInit();
  auto fail = [&](const std::string& cause) { return Error{req.method + " \"" + req.url + "\": " + cause}; };
  if (st.stop_requested()) return fail(kCanceled);

  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiCloser> multi(curl_multi_init());
  if (!easy || !multi) return fail("curl init failed");

  Response resp;
  std::unique_ptr<curl_slist, SlistCloser> headers;
  for (const auto& [k, v] : req.headers) {
    std::string line = k;
    line.append(": ").append(v);
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // libcurl adds "Expect: 100-continue" to larger POSTs, which costs a round trip for nothing.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  BodySink sink{c, &req, &resp.body};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (req.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  curl_multi_add_handle(multi.get(), c);
  // Wake the poll at once when the scope is cancelled instead of waiting for the next poll tick.
  std::stop_callback wake(st, [m = multi.get()] { curl_multi_wakeup(m); });
  int running = 1;
  CURLcode result = CURLE_OK;
  while (running) {
    if (st.stop_requested()) {
      curl_multi_remove_handle(multi.get(), c);
      return fail(kCanceled);
    }
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), c);
      return fail(curl_multi_strerror(mc));
    }
    if (running) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), c);
  if (st.stop_requested()) return fail(kCanceled);
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink.stoppedByReader)) {
    return fail(curl_easy_strerror(result));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

}  // namespace velmor::rest
