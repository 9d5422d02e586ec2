// The archive's ZIP container, built and read in memory with libzip.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmor::book {

struct NewZipEntry {
  std::string name;
  std::string label;      // names the entry in errors: "zip create <label>: ..."
  std::string_view data;  // must stay valid for the call
};

// Deflate entries in the given order, each with its name and method only: no comment or extra
// field, no folder entries, and every entry dated 1980-01-01 00:00 rather than now. Errors "zip create
// <label>: ...", "zip write <label>:
// ...", "zip close: ...".
Result<std::string> writeZip(const std::vector<NewZipEntry>& entries);

struct ZipEntry {
  std::string name;
  std::string data;
};

// Every entry in archive order, each read whole with its CRC-32 checked. Entries must be stored or
// deflated. Errors "open zip: ...", "open <name>: ...", "read <name>: ..."; an entry that unpacks to
// more than kMaxZipEntryBytes, or entries to more than kMaxZipTotalBytes together, fail their read.
inline constexpr size_t kMaxZipEntryBytes = 32u << 20;
inline constexpr size_t kMaxZipTotalBytes = 64u << 20;
Result<std::vector<ZipEntry>> readZip(std::string_view bytes);

}  // namespace velmor::book
