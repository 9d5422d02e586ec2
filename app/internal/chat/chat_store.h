// Chat messages of sessions: the JSON that travels on "chat", and their rows in "app.db".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/db/database.h"
#include "common/result.h"

namespace velmor::chat {

struct Message {
  std::string id;
  std::string peerDeviceId;
  std::string fromDeviceId;
  std::string text;
  int64_t ts = 0;
};

// Keys id, peerDeviceID, fromDeviceID, text, ts; all always written.
nlohmann::ordered_json toJson(const Message& m);
// Fails for text that is not JSON or has a key of the wrong type; missing keys stay empty.
Result<Message> decodeMessage(std::string_view text);

class Store {
 public:
  explicit Store(std::shared_ptr<db::Database> database) : db_(std::move(database)) {}
  // A message whose id is already stored replaces the stored one.
  Status save(const Message& m);
  // The newest `limit` messages of the conversation with that peer, both directions, newest first
  // (negative: no limit).
  Result<std::vector<Message>> history(const std::string& peerDeviceId, int64_t limit);

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace velmor::chat
