// The catalogue of bound operations: names, argument order and JSON shapes the UI relies on.
#include "app/app/app.h"

namespace velmor {
namespace {

using bridge::Args;
using bridge::toResult;
using nlohmann::json;

json statsJson(const db::CacheStats& s) {
  return json{{"adCacheBytes", s.adCacheBytes},
              {"sessionHistoryRows", s.sessionHistoryRows},
              {"chatHistoryRows", s.chatHistoryRows},
              {"bookContacts", s.bookContacts}};
}

json statsJson(const db::UserStats& s) {
  return json{{"contactCount", s.contactCount},
              {"sessionTotal", s.sessionTotal},
              {"sessionOutgoing", s.sessionOutgoing}};
}

template <class T>
Result<json> countResult(const Result<T>& r) {
  if (!r) return r.error();
  return json(*r);
}

}  // namespace

void App::registerOperations(bridge::Catalogue& c) {
  c.add("GetDeviceID", [this](const Args&) -> Result<json> { return json(getDeviceID()); });
  c.add("ForceQuit", [this](const Args&) -> Result<json> {
    forceQuit();
    return json(nullptr);
  });
  c.add("GetUserSettings",
        [this](const Args&) -> Result<json> { return json(config::toJson(getUserSettings())); });
  c.add("UpdateUserSettings", [this](const Args& a) -> Result<json> {
    config::UserSettings s;
    if (!config::fromJson(a.object(0), s)) return Error{"invalid settings"};
    return toResult(updateUserSettings(std::move(s)));
  });
  c.add("GetConnectionConfig", [this](const Args&) -> Result<json> {
    auto [record, err] = getConnectionConfig();
    if (err) return *err;
    return json(config::toJson(record));
  });
  c.add("SaveConnectionConfig", [this](const Args& a) -> Result<json> {
    config::ConnectionConfig record;
    std::string err;
    if (!config::fromJson(a.object(0), record, &err)) return Error{"invalid connection config: " + err};
    return toResult(saveConnectionConfig(record));
  });
  c.add("GetCacheStats", [this](const Args&) -> Result<json> { return statsJson(getCacheStats()); });
  c.add("GetUserStats", [this](const Args&) -> Result<json> { return statsJson(getUserStats()); });
  c.add("ClearSessionHistory",
        [this](const Args&) -> Result<json> { return countResult(clearSessionHistory()); });
  c.add("ClearChatHistory", [this](const Args&) -> Result<json> { return countResult(clearChatHistory()); });
  c.add("GetCurrentServer", [this](const Args&) -> Result<json> { return getCurrentServer(); });
  c.add("ProbeAllServers", [this](const Args&) -> Result<json> { return probeAllServers(); });
  c.add("ScanProxies", [this](const Args&) -> Result<json> { return scanProxies(); });

  c.add("Connect", [this](const Args& a) -> Result<json> {
    return toResult(connect(a.text(0), a.text(1), a.size() > 2 ? a.text(2) : ""));
  });
  c.add("AcceptConnection",
        [this](const Args& a) -> Result<json> { return toResult(acceptConnection(a.text(0))); });
  c.add("RejectConnection",
        [this](const Args& a) -> Result<json> { return toResult(rejectConnection(a.text(0))); });
  c.add("StartOperatorSession", [this](const Args& a) -> Result<json> {
    if (auto st = startOperatorSession(a.text(0)); !st) return st.error();
    return json(0);
  });
  c.add("EndSession", [this](const Args&) -> Result<json> {
    endSession();
    return json(nullptr);
  });
  c.add("SetUnattendedPassword",
        [this](const Args& a) -> Result<json> { return toResult(setUnattendedPassword(a.text(0))); });
  c.add("ClearUnattendedPassword",
        [this](const Args&) -> Result<json> { return toResult(clearUnattendedPassword()); });
  c.add("GetICEConfig", [this](const Args&) -> Result<json> { return json(getICEConfig()); });
  c.add("GetMonitorCount", [this](const Args&) -> Result<json> { return json(getMonitorCount()); });
  c.add("SwitchMonitor", [this](const Args& a) -> Result<json> {
    return toResult(switchMonitor(static_cast<int>(a.integer(0))));
  });
  c.add("SendInputEvent",
        [this](const Args& a) -> Result<json> { return toResult(sendInputEvent(a.text(0))); });
  c.add("RequestElevation", [this](const Args&) -> Result<json> { return toResult(requestElevation()); });
  c.add("SendRemoteCommand", [this](const Args& a) -> Result<json> {
    return toResult(sendRemoteCommand(a.text(0), a.text(1), a.text(2)));
  });
  c.add("GetRemoteSysinfo", [this](const Args&) -> Result<json> { return getRemoteSysinfo(); });
  c.add("SendWebRTCVideoSignal", [this](const Args& a) -> Result<json> {
    return toResult(sendWebRTCVideoSignal(a.text(0), a.text(1), a.text(2)));
  });
  c.add("FlushVideoSignals", [this](const Args&) -> Result<json> {
    flushVideoSignals();
    return json(nullptr);
  });
  c.add("GetVideoMode", [this](const Args&) -> Result<json> { return json(getVideoMode()); });
  c.add("CaptureScreenshot", [this](const Args& a) -> Result<json> {
    auto shot = captureScreenshot(static_cast<int>(a.integer(0)));
    if (!shot) return shot.error();
    return json{{"base64", *shot}};
  });
  c.add("SendChatMessage",
        [this](const Args& a) -> Result<json> { return toResult(sendChatMessage(a.text(0))); });
  c.add("GetChatHistory",
        [this](const Args& a) -> Result<json> { return getChatHistory(a.text(0), a.integer(1)); });

  // The sponsored video cache is not built; its operation answers as an empty cache.
  c.add("ClearAdCache", [](const Args&) -> Result<json> { return json(0); });
}

}  // namespace velmor
