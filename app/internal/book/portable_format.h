// The portable book document "zpq-book" (version 1): built from the store, written as JSON, read
// back and checked. The same document travels inside the encrypted archive, there with passwords.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/book/rfc3339.h"
#include "app/internal/book/store.h"
#include "common/result.h"

namespace velmor::book {

inline constexpr std::string_view kBookFormat = "zpq-book";
inline constexpr int64_t kBookVersion = 1;

struct GroupDto {
  std::string id;
  std::string name;
  std::string color;
  int64_t sort = 0;

  bool operator==(const GroupDto&) const = default;
};

struct ContactDto {
  std::string id;
  std::string deviceId;
  std::string label;
  std::optional<std::string> groupId;  // a group of the same document; none: no group
  std::string notes;
  std::optional<Timestamp> lastConnected;
  std::string password;  // written only when not empty

  bool operator==(const ContactDto&) const = default;
};

struct BookExport {
  std::string format;
  int64_t version = 0;
  Timestamp exportedAt = Timestamp::zero();
  std::string sourceDeviceId;
  std::vector<GroupDto> groups;
  std::vector<ContactDto> contacts;

  bool operator==(const BookExport&) const = default;
};

struct Preview {
  int64_t groups = 0;
  int64_t contacts = 0;
};

enum class Passwords { kLeaveOut, kInclude };

// Every group and contact in the store's order, stamped `now`. Passwords go only into documents
// that are encrypted afterwards. The store's own errors ("list groups: ...", "list contacts: ...").
Result<BookExport> buildExport(Store& store, const std::string& sourceDeviceId, Passwords passwords,
                               const Timestamp& now);

// The document as JSON, keys in the format's order; indented by `indent` spaces, or compact when
// negative.
std::string encodeBook(const BookExport& doc, int indent);

// Reads a document without judging its format or version: unknown keys are ignored, missing or
// null ones stay empty, a value of the wrong type or a time that is not RFC 3339 is an error.
Result<BookExport> decodeBook(std::string_view text);

// A plain JSON book file: "parse book json: <cause>", then the format must be "zpq-book" ("unexpected
// format %q (want %q)") and the version 1 ("unsupported version %d"). Nothing else is checked.
Result<BookExport> parseBookJson(std::string_view text);
Result<Preview> previewBookJson(std::string_view text);

}  // namespace velmor::book
