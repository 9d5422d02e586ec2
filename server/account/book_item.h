// The address-book items an account keeps on the server, and their JSON as devices send and read it.
// Decoding is strict: every key a device always writes must be there with its type, so a broken client
// is told which key is wrong instead of having its item half stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::server::account {

inline constexpr size_t kMaxItemIdBytes = 128;
inline constexpr size_t kMaxTextBytes = 4096;
// Sealed passwords grow by the nonce, the tag, a version prefix and Base64.
inline constexpr size_t kMaxPasswordEncBytes = 8192;

struct BookGroup {
  std::string id;
  std::string name;
  std::string color;
  int64_t sortOrder = 0;
  int64_t updatedAt = 0;  // Unix seconds, set by the device that made the change

  bool operator==(const BookGroup&) const = default;
};

struct BookContact {
  std::string id;
  std::string deviceId;
  std::string label;
  std::string passwordEnc;  // sealed by the devices; the server stores and returns it unchanged
  std::optional<std::string> groupId;
  std::string notes;
  std::optional<int64_t> lastConnected;
  int64_t updatedAt = 0;

  bool operator==(const BookContact&) const = default;
};

// The item of a PUT to ".../{pathId}". A body without "id" takes the path's; one with another id is
// refused. Errors are texts for people, naming the key at fault.
Result<BookGroup> decodeGroup(std::string_view body, std::string_view pathId);
Result<BookContact> decodeContact(std::string_view body, std::string_view pathId);

// All keys, always; absent optional values as null.
nlohmann::ordered_json encode(const BookGroup& g);
nlohmann::ordered_json encode(const BookContact& c);

// Whether an id from a path may name an item: 1 to kMaxItemIdBytes bytes of valid UTF-8.
bool validItemId(std::string_view id);

}  // namespace velmor::server::account
