// The address book's records as the store keeps them: groups, contacts, and the counts of the
// account page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::book {

struct Group {
  std::string id;
  std::string name;
  std::string color;
  int64_t sortOrder = 0;
  int64_t updatedAt = 0;  // Unix seconds

  bool operator==(const Group&) const = default;
};

struct Contact {
  std::string id;
  std::string deviceId;
  std::string label;
  // The saved password in clear; the database only ever holds it sealed with this user's key.
  std::string password;
  std::optional<std::string> groupId;  // none: not in a group
  std::string notes;
  std::optional<int64_t> lastConnected;  // Unix seconds; none: never connected
  int64_t updatedAt = 0;                 // Unix seconds

  bool operator==(const Contact&) const = default;
};

struct Stats {
  int64_t contactCount = 0;
  int64_t sessionTotal = 0;
  int64_t sessionOutgoing = 0;
};

}  // namespace velmor::book
