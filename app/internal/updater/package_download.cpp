/*
 * Downloads a URL into a file through libcurl's multi interface on the calling thread, hashing
 * every body chunk as it is written. fetchInto points both the header and body callbacks at one
 * Sink, and the first header line creates the file, so a server that never answers leaves nothing
 * on disk. The loop performs and polls until the transfer ends, a stop is requested or curl fails;
 * the stop callback wakes the poll. Afterwards the Sink's own recorded failure takes precedence
 * over curl's cause, and any failure closes and removes the file.
 */
#include "app/internal/updater/package_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/cancel.h"
#include "common/sha256.h"

namespace velmor::updater {
namespace {

struct EasyCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiCloser {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// call_once runs the global initialisation once, before the first handle is made, even when
// several threads start downloads together.
void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transfer's side of the file: opened when the first answer line arrives, fed by libcurl's
// callbacks on the calling thread.
struct Sink {
  // Borrowed from fetchInto's `file` argument, which outlives the Sink.
  const std::filesystem::path* path = nullptr;
  uint64_t maxBytes = 0;
  int fd = -1;
  bool answered = false;
  // Set only when this Sink opened the file, so finish(false) removes only a file it created.
  bool created = false;
  uint64_t written = 0;
  Sha256 sha;
  std::optional<Error> failure;  // set by a callback that stopped the transfer

  bool open() {
    // `answered` is set on the first attempt whether or not it succeeded, so a failed create is
    // not retried on later callbacks; they just see fd < 0.
    if (answered) return fd >= 0;
    answered = true;
    fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure =
          Error{std::string("updater: create tmp: open ") + path->string() + ": " + std::strerror(errno)};
      return false;
    }
    created = true;
    return true;
  }
  bool write(const char* data, size_t n) {
    // Checked before hashing or writing, so a chunk that would cross the limit is refused whole:
    // with maxBytes 100 and 90 written, a 20-byte chunk fails and the 90 bytes are removed later
    // by finish.
    if (maxBytes > 0 && written + n > maxBytes) {
      failure = Error{"updater: write: download larger than " + std::to_string(maxBytes) + " bytes"};
      return false;
    }
    sha.update(std::span(reinterpret_cast<const uint8_t*>(data), n));
    // ::write may take fewer bytes than asked; the loop resumes at data + done until the whole
    // chunk is on disk, retrying after EINTR.
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = Error{std::string("updater: write: write ") + path->string() + ": " + std::strerror(errno)};
        return false;
      }
      done += static_cast<size_t>(w);
    }
    written += n;
    return true;
  }
  // Closes and, when `keep` is false, removes the file.
  void finish(bool keep) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!keep && created) ::unlink(path->c_str());
  }
};

size_t onHeader(char*, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // Returning anything but size * n makes libcurl abort the transfer; the Sink's failure then
  // holds the real cause.
  return sink->open() ? size * n : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // Body data normally follows a header line, but open() only acts once, so calling it here is
  // harmless and covers a body without headers.
  if (!sink->open()) return 0;
  return sink->write(data, size * n) ? size * n : 0;
}

}  // namespace

Result<Digest> fetchInto(const std::string& url, const std::filesystem::path& file, const FetchLimits& limits,
                         std::stop_token st) {
  ensureCurlGlobalInit();
  std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
  if (!parsed) return Error{"updater: build download request: out of memory"};
  if (const CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return Error{"updater: build download request: parse \"" + url + "\": " + curl_url_strerror(uc)};
  }
  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiCloser> multi(curl_multi_init());
  if (!easy || !multi) return Error{"updater: build download request: curl init failed"};

  Sink sink;
  sink.path = &file;
  sink.maxBytes = limits.maxBytes;

  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (limits.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));

  curl_multi_add_handle(multi.get(), c);
  // The stop may be requested from another thread; curl_multi_wakeup interrupts the poll of up to
  // 1000 ms so cancellation is seen at once.
  std::stop_callback wake(st, [m = multi.get()] { curl_multi_wakeup(m); });
  CURLcode result = CURLE_OK;
  std::string cause;
  // `running` starts at 1 so the first perform happens; curl_multi_perform sets it to 0 when the
  // transfer has finished.
  for (int running = 1; running;) {
    if (st.stop_requested()) {
      cause = kCanceled;
      break;
    }
    if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      cause = curl_multi_strerror(mc);
      break;
    }
    if (running) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  // Only a transfer that ended by itself has a DONE message to read; a stop requested after the
  // loop ended still counts as cancellation.
  if (cause.empty()) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (st.stop_requested())
      cause = kCanceled;
    else if (result != CURLE_OK)
      cause = curl_easy_strerror(result);
  }
  curl_multi_remove_handle(multi.get(), c);

  // A callback that returned 0 makes curl report a write error; the Sink's error says more, so it
  // is checked first.
  if (sink.failure) {
    sink.finish(false);
    return *sink.failure;
  }
  if (!cause.empty()) {
    // Whether a header arrived decides between "no answer" and a body that broke off after the
    // file was created.
    const bool answered = sink.answered;
    sink.finish(false);
    if (!answered) return Error{"updater: download: GET \"" + url + "\": " + cause};
    return Error{"updater: write: " + cause};
  }
  // An answer without a single header line cannot happen over HTTP; the file exists either way.
  if (!sink.open()) {
    sink.finish(false);
    return *sink.failure;
  }
  // Success: the file is closed but kept, and the digest covers exactly the bytes written.
  sink.finish(true);
  return sink.sha.finish();
}

}  // namespace velmor::updater
