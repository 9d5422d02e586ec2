// DNS-SD browsing through the system's own mDNS client (DnsServiceBrowse, Windows 10 and later).
// The functions are looked up at run time: on older systems, and where dnsapi.dll lacks them, the
// program must still start, and browsing answers with nothing.

// <windows.h> first: the system headers below build on it.
#include "app/platform/windows/win32.h"

#include <windns.h>

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "app/platform/mdns_browser.h"
#include "common/log.h"

namespace velmor::platform {
namespace {

using BrowseFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_BROWSE_REQUEST, PDNS_SERVICE_CANCEL);
using CancelFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_CANCEL);
using FreeFn = VOID(WINAPI*)(PVOID, DNS_FREE_TYPE);

struct DnsSd {
  BrowseFn browse = nullptr;
  CancelFn cancel = nullptr;
  FreeFn freeRecords = nullptr;
};

const DnsSd& dnsSd() {
  static const DnsSd api = [] {
    DnsSd a;
    if (HMODULE dll = ::LoadLibraryW(L"dnsapi.dll")) {
      a.browse =
          reinterpret_cast<BrowseFn>(reinterpret_cast<void*>(::GetProcAddress(dll, "DnsServiceBrowse")));
      a.cancel = reinterpret_cast<CancelFn>(
          reinterpret_cast<void*>(::GetProcAddress(dll, "DnsServiceBrowseCancel")));
      a.freeRecords = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(::GetProcAddress(dll, "DnsFree")));
    }
    if (!a.browse || !a.cancel || !a.freeRecords) {
      a = {};
      log::info("mdns: DNS-SD browsing is not available on this system (no DnsServiceBrowse)");
    }
    return a;
  }();
  return api;
}

constexpr std::chrono::seconds kCancelWait{5};
// DNS_REQUEST_PENDING, which mingw-w64's windns.h does not define.
constexpr DNS_STATUS kRequestPending = 9506;

struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<MdnsService> found;
  std::unordered_map<std::string, size_t> byName;
  bool finished = false;  // the last callback came: the request is over
  FreeFn freeRecords = nullptr;
};

// "Relay One._zpq-proxy._tcp.local" -> "Relay One". Instance names may hold dots as "\.".
std::string instanceLabel(const std::string& fullName) {
  std::string out;
  for (size_t i = 0; i < fullName.size(); ++i) {
    if (fullName[i] == '\\' && i + 1 < fullName.size()) {
      out += fullName[++i];
    } else if (fullName[i] == '.') {
      break;
    } else {
      out += fullName[i];
    }
  }
  return out;
}

// The request's context is a heap copy of the collector's shared pointer, released by the last
// callback: a browse that gave up waiting for it leaves nothing behind that the callback could
// still reach.
void WINAPI onBrowse(DWORD status, PVOID context, PDNS_RECORD records) {
  auto* ref = static_cast<std::shared_ptr<Collector>*>(context);
  Collector* c = ref->get();
  if (status != ERROR_SUCCESS) {
    // ERROR_CANCELLED after DnsServiceBrowseCancel, or a failure: either way no more callbacks.
    if (records) c->freeRecords(records, DnsFreeRecordList);
    {
      std::lock_guard lock(c->mu);
      c->finished = true;
      c->cv.notify_all();
    }
    delete ref;
    return;
  }
  MdnsService s;
  for (PDNS_RECORD r = records; r; r = r->pNext) {
    switch (r->wType) {
      case DNS_TYPE_PTR:
        if (r->Data.PTR.pNameHost) s.name = instanceLabel(win::narrow(r->Data.PTR.pNameHost));
        break;
      case DNS_TYPE_SRV:
        if (r->Data.SRV.pNameTarget) s.host = win::narrow(r->Data.SRV.pNameTarget);
        s.port = r->Data.SRV.wPort;
        break;
      case DNS_TYPE_TEXT:
        for (DWORD i = 0; i < r->Data.TXT.dwStringCount; ++i)
          s.txt.push_back(win::narrow(r->Data.TXT.pStringArray[i]));
        break;
      case DNS_TYPE_A: {
        const auto a = reinterpret_cast<const uint8_t*>(&r->Data.A.IpAddress);
        if (s.addrV4.empty())
          s.addrV4 = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                     std::to_string(a[3]);
        break;
      }
      default:
        break;
    }
  }
  if (records) c->freeRecords(records, DnsFreeRecordList);
  if (s.name.empty()) return;
  std::lock_guard lock(c->mu);
  if (auto it = c->byName.find(s.name); it != c->byName.end()) {
    MdnsService& known = c->found[it->second];
    if (known.addrV4.empty()) known.addrV4 = s.addrV4;
    return;
  }
  c->byName.emplace(s.name, c->found.size());
  c->found.push_back(std::move(s));
}

class DnsSdBrowser final : public MdnsBrowser {
 public:
  Result<std::vector<MdnsService>> browse(const std::string& type, const std::string& domain,
                                          std::chrono::milliseconds duration, std::stop_token st) override {
    const DnsSd& api = dnsSd();
    if (!api.browse) return std::vector<MdnsService>{};
    std::string bareDomain = domain;
    if (bareDomain.ends_with('.')) bareDomain.pop_back();
    const std::wstring query = win::widen(type + "." + bareDomain);

    auto c = std::make_shared<Collector>();
    c->freeRecords = api.freeRecords;
    DNS_SERVICE_BROWSE_REQUEST request{};
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.InterfaceIndex = 0;
    request.QueryName = query.c_str();
    request.pBrowseCallback = onBrowse;
    request.pQueryContext = new std::shared_ptr<Collector>(c);
    DNS_SERVICE_CANCEL cancel{};
    const DNS_STATUS rc = api.browse(&request, &cancel);
    if (rc != kRequestPending) {
      delete static_cast<std::shared_ptr<Collector>*>(request.pQueryContext);
      return Error{"mdns: DnsServiceBrowse: " + win::errorText(rc)};
    }

    std::unique_lock lock(c->mu);
    std::stop_callback wake(st, [c] {
      std::lock_guard l(c->mu);
      c->cv.notify_all();
    });
    c->cv.wait_for(lock, duration, [&] { return c->finished || st.stop_requested(); });
    if (!c->finished) {
      lock.unlock();
      api.cancel(&cancel);
      lock.lock();
      c->cv.wait_for(lock, kCancelWait, [&] { return c->finished; });
    }
    return c->found;
  }
};

}  // namespace

std::shared_ptr<MdnsBrowser> makeMdnsBrowser() {
  return std::make_shared<DnsSdBrowser>();
}

}  // namespace velmor::platform
