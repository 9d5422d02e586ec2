// The names this service uses in Redis. One prefix keeps them apart from anything else in the database.
#pragma once

#include <string>
#include <string_view>

namespace velmor::server::cluster::keys {

inline std::string presence(std::string_view deviceId) {
  return "velmor:presence:" + std::string(deviceId);
}
// Prefix of an instance's inbox; the instance ID follows.
inline constexpr std::string_view kInboxPrefix = "velmor:inbox:";
inline std::string inbox(std::string_view instanceId) {
  return std::string(kInboxPrefix) + std::string(instanceId);
}
inline std::string connects(std::string_view kind, std::string_view key) {
  return "velmor:connects:" + std::string(kind) + ":" + std::string(key);
}
inline std::string bytes(std::string_view kind, std::string_view key) {
  return "velmor:bytes:" + std::string(kind) + ":" + std::string(key);
}
inline std::string pending(std::string_view requester, std::string_view target) {
  return "velmor:pending:" + std::string(requester) + ">" + std::string(target);
}
inline std::string grant(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return "velmor:grant:" + std::string(a) + "|" + std::string(b);
}

}  // namespace velmor::server::cluster::keys
