/*
 * Merges an imported book into the local store. Each document group first maps to a local group of
 * the same name, ignoring case, or to a newly made one. Contacts are then matched by device id and
 * added, skipped, merged, replaced or duplicated as the strategy says. A failure on one group or
 * contact goes into result.errors and the import goes on; only failing to list local groups or
 * contacts aborts it. importJson and importEncrypted parse or decrypt, merge at the current time
 * and log failures.
 */
#include "app/internal/book/import_merge.h"

#include <map>
#include <optional>

#include "app/internal/book/archive.h"
#include "app/internal/book/json_text.h"
#include "common/log.h"
#include "common/random.h"

namespace velmor::book {
namespace {

// Lower case of the letters of the scripts people name groups in here (Latin, Greek, Cyrillic), so
// "Работа" finds "работа" as "Work" finds "work". Other characters, and bytes that are not UTF-8,
// stay as they are.
char32_t lowerLetter(char32_t c) {
  // Code points: basic Latin capitals, and Latin-1 capitals from U+00C0 to U+00DE except U+00D7,
  // lie 32 below their small letters.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // In these Latin Extended-A runs the capital and small letter alternate, with the capital on the
  // even code point. In the runs on the next line the capital is on the odd one.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c % 2 == 0 ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  // Cyrillic U+0400–U+040F lowers by 80 and U+0410–U+042F by 32, so 'Р' at U+0420 becomes U+0440.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These further Cyrillic runs alternate like the Latin ones, with U+04C0 as a lone case.
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return c % 2 == 0 ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 1 ? c + 1 : c;
  return c;
}

// Two bytes: every letter above lowers to one below U+0800.
void appendTwoByteUtf8(std::string& out, char32_t c) {
  // Only code points from U+0080 to U+07FF reach here, and these fit the 110xxxxx 10xxxxxx form.
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Every letter mapped above is one or two bytes long.
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      const char32_t c =
          (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      appendTwoByteUtf8(out, lowerLetter(c));
      i += 2;
      continue;
    }
    // ASCII goes through lowerLetter. Lead bytes of longer sequences, lone lead bytes and stray
    // continuation bytes are copied unchanged, one at a time.
    out += static_cast<char>(b0 < 0x80 ? lowerLetter(b0) : b0);
    ++i;
  }
  return out;
}

constexpr const char* kDuplicateSuffix = " (imported)";

// The document contact as a local one: a new id, the group mapped into this book.
Contact imported(const ContactDto& d, const std::optional<std::string>& group, int64_t now) {
  Contact c;
  // The id is fresh even when a local contact for this device exists; replaced puts the local id
  // back.
  c.id = uuid4();
  c.deviceId = d.deviceId;
  c.label = d.label;
  c.password = d.password;
  c.groupId = group;
  c.notes = d.notes;
  if (d.lastConnected) c.lastConnected = d.lastConnected->toUnix();
  c.updatedAt = now;
  return c;
}

Contact merged(Contact local, const Contact& in) {
  // Only fields that are empty or unset locally are filled in; updatedAt always takes the import's
  // time.
  if (local.label.empty() && !in.label.empty()) local.label = in.label;
  if (local.notes.empty() && !in.notes.empty()) local.notes = in.notes;
  if (local.password.empty() && !in.password.empty()) local.password = in.password;
  if (!local.groupId && in.groupId) local.groupId = in.groupId;
  if (!local.lastConnected && in.lastConnected) local.lastConnected = in.lastConnected;
  local.updatedAt = in.updatedAt;
  return local;
}

Contact replaced(const Contact& local, Contact in) {
  // Every field comes from the import, so an empty imported label or a group that could not be
  // mapped clears the local value.
  in.id = local.id;
  return in;
}

Contact duplicated(Contact in) {
  // Example: the label "Office" becomes "Office (imported)"; with no label, the device id is used.
  in.label = (in.label.empty() ? in.deviceId : in.label) + kDuplicateSuffix;
  return in;
}

}  // namespace

Strategy parseStrategy(std::string_view name) {
  // Matched without regard to case. Any other name, the empty one included, means skip.
  const std::string s = lower(name);
  if (s == "replace") return Strategy::kReplace;
  if (s == "merge") return Strategy::kMerge;
  if (s == "duplicate") return Strategy::kDuplicate;
  return Strategy::kSkip;
}

Result<ImportResult> mergeInto(Store& store, const BookExport& doc, Strategy strategy, int64_t now) {
  ImportResult result;

  auto localGroups = store.listGroups();
  if (!localGroups) return localGroups.error();
  std::map<std::string, std::string> groupByName;  // lower-case name -> local id
  // try_emplace keeps the first local group when two share a name once lowered.
  for (const auto& g : *localGroups) groupByName.try_emplace(lower(g.name), g.id);
  std::map<std::string, std::string> groupMap;  // document id -> local id
  for (const auto& g : doc.groups) {
    if (auto it = groupByName.find(lower(g.name)); it != groupByName.end()) {
      groupMap[g.id] = it->second;
      continue;
    }
    auto made = store.addGroup(g.name, g.color);
    // A group that could not be made has no entry in groupMap, so its contacts are imported
    // without a group.
    if (!made) {
      result.errors.push_back("create group " + jsonQuoted(g.name) + ": " + made.errorText());
      continue;
    }
    groupMap[g.id] = made->id;
    // Recorded so that a second document group of the same name maps to this new group instead of
    // being created again.
    groupByName.emplace(lower(g.name), made->id);
  }

  auto localContacts = store.listContacts();
  if (!localContacts) return localContacts.error();
  // A device kept twice (after a duplicate import) is matched by the contact listed first.
  std::map<std::string, Contact> byDevice;
  for (auto& c : *localContacts) byDevice.try_emplace(c.deviceId, std::move(c));

  for (const auto& d : doc.contacts) {
    std::optional<std::string> group;
    if (d.groupId) {
      // A group id that the document's groups do not include leaves the contact without a group.
      if (auto it = groupMap.find(*d.groupId); it != groupMap.end()) group = it->second;
    }
    Contact in = imported(d, group, now);
    auto existing = byDevice.find(d.deviceId);
    if (existing == byDevice.end()) {
      if (auto st = store.upsertContact(in); !st) {
        result.errors.push_back("insert " + d.deviceId + ": " + st.errorText());
        continue;
      }
      ++result.added;
      // Recorded so that a later document contact for the same device goes through the strategy
      // instead of being inserted again.
      byDevice.emplace(in.deviceId, in);
      continue;
    }
    Contact& local = existing->second;
    switch (strategy) {
      case Strategy::kSkip:
        ++result.skipped;
        break;
      case Strategy::kMerge: {
        Contact next = merged(local, in);
        if (auto st = store.overwriteContact(next); !st) {
          result.errors.push_back("merge " + d.deviceId + ": " + st.errorText());
          break;
        }
        ++result.updated;
        // The map is updated only after the store has accepted the change, so later matches for
        // this device see what was stored.
        local = std::move(next);
        break;
      }
      case Strategy::kReplace: {
        Contact next = replaced(local, in);
        if (auto st = store.overwriteContact(next); !st) {
          result.errors.push_back("replace " + d.deviceId + ": " + st.errorText());
          break;
        }
        ++result.updated;
        local = std::move(next);
        break;
      }
      case Strategy::kDuplicate: {
        // The copy is inserted under its own new id. byDevice keeps the first contact, so later
        // matches for this device still use that one.
        if (auto st = store.insertContact(duplicated(in)); !st) {
          result.errors.push_back("duplicate " + d.deviceId + ": " + st.errorText());
          break;
        }
        ++result.added;
        break;
      }
    }
  }
  return result;
}

Result<ImportResult> importJson(Store& store, std::string_view bytes, Strategy strategy) {
  auto doc = parseBookJson(bytes);
  if (!doc) {
    log::error("import json parse", {{"err", doc.errorText()}});
    return doc.error();
  }
  // The time is taken once, so every contact this import touches shares one updatedAt.
  auto result = mergeInto(store, *doc, strategy, systemNow());
  if (!result) log::error("import json apply", {{"err", result.errorText()}});
  return result;
}

Result<ImportResult> importEncrypted(Store& store, std::string_view bytes, std::string_view password,
                                     Strategy strategy) {
  auto doc = decryptArchive(bytes, password);
  if (!doc) {
    log::error("import encrypted decrypt", {{"err", doc.errorText()}});
    return doc.error();
  }
  auto result = mergeInto(store, *doc, strategy, systemNow());
  if (!result) log::error("import encrypted apply", {{"err", result.errorText()}});
  return result;
}

}  // namespace velmor::book
