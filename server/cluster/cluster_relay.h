// This instance's part in a service of several instances sharing one Redis.
//
// Presence: "velmor:presence:<device>" names the instance holding the device's connection, with an
// expiry each instance refreshes for its devices, so the devices of an instance that dies vanish on
// their own. Delivery: a message for a device connected elsewhere goes into that instance's inbox, a
// Redis list it drains in order; a list rather than pub/sub so that nothing is lost while the reader
// reconnects, and with an expiry so that the inbox of a dead instance goes away. Newest connection
// wins: a device registering here while another instance still lists it makes that instance close its
// connection.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "common/result.h"
#include "server/cluster/redis_link.h"
#include "server/relay.h"

namespace velmor::server::cluster {

class ClusterRelay final : public Relay {
 public:
  static constexpr std::chrono::milliseconds kPresenceLife{30'000};
  static constexpr std::chrono::milliseconds kRefreshEvery{10'000};
  // An inbox nobody drains for this long belonged to an instance that is gone.
  static constexpr std::chrono::milliseconds kInboxLife{60'000};

  // Checks that Redis answers before the instance takes connections.
  static Result<std::unique_ptr<ClusterRelay>> start(const RedisAddress& address, std::string instanceId,
                                                     Registry& registry);
  ~ClusterRelay() override;

  bool deliver(std::string_view deviceId, std::shared_ptr<const std::string> text) override;
  bool online(std::string_view deviceId) override;
  void claim(const std::string& deviceId) override;
  void release(const std::string& deviceId) override;

  const std::string& instanceId() const { return instanceId_; }
  // The shared link, for the limits and grants kept in the same Redis.
  RedisLink& link() { return *link_; }

 private:
  ClusterRelay(const RedisAddress& address, std::string instanceId, Registry& registry);
  void drainInbox(const std::stop_token& st);
  void handleInboxItem(std::string_view item);
  void refreshPresence(const std::stop_token& st);

  const RedisAddress address_;
  const std::string instanceId_;
  Registry& registry_;
  std::unique_ptr<RedisLink> link_;

  std::mutex mu_;
  std::condition_variable_any tick_;
  std::unordered_set<std::string> claimed_;  // devices this instance has told Redis about

  std::jthread inbox_;
  std::jthread refresher_;
};

}  // namespace velmor::server::cluster
