// Applies an imported document to the local book. Groups are matched by name without regard to
// case and created when missing; contacts are matched by device ID, and one that already exists is
// treated by the strategy. Not atomic: each item is one store call, and items applied before a
// failure stay applied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/book/portable_format.h"
#include "app/internal/book/store.h"
#include "common/result.h"

namespace velmor::book {

enum class Strategy {
  kSkip,       // the local contact stays as it is
  kReplace,    // the local contact takes every imported value
  kMerge,      // the local contact's empty fields are filled from the imported one
  kDuplicate,  // a second contact for the device, labelled "<label> (imported)"
};

// Case-insensitive; anything unknown is "skip".
Strategy parseStrategy(std::string_view name);

struct ImportResult {
  int64_t added = 0;
  int64_t updated = 0;
  int64_t skipped = 0;
  std::vector<std::string> errors;  // one per item that failed, in the order met
};

// Per-item failures ("create group %q: ...", "insert <device>: ...", "merge ...", "replace ...",
// "duplicate ...") are collected in `errors` and the merge goes on; only a failure to list the local
// groups or contacts ends it with an error. Every row written is stamped `now` (Unix seconds).
Result<ImportResult> mergeInto(Store& store, const BookExport& doc, Strategy strategy, int64_t now);

// A plain JSON book file, checked (parseBookJson) and merged. Failures are logged ("import json
// parse", "import json apply") as well as returned.
Result<ImportResult> importJson(Store& store, std::string_view bytes, Strategy strategy);
// An encrypted archive, decrypted (decryptArchive) and merged; nothing is written before the payload
// decrypted and parsed. Logged as "import encrypted decrypt" and "import encrypted apply".
Result<ImportResult> importEncrypted(Store& store, std::string_view bytes, std::string_view password,
                                     Strategy strategy);

}  // namespace velmor::book
