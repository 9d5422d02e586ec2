// The address book's tables in "app.db": the only code that reads or writes book_groups and
// book_contacts. No cache: every call is one statement (two for a group's deletion) on the shared
// connection, so calls from the UI, imports and syncs interleave statement by statement.
//
// Saved passwords are sealed with this user's data protector on the way in and revealed on the way
// out; a value stored in clear by an older version reads as it is. A sealed value that no longer
// opens (the user's key is gone) reads as an empty password, so the book stays usable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/internal/book/records.h"
#include "app/internal/db/database.h"
#include "app/platform/data_protector.h"
#include "common/result.h"

namespace velmor::book {

// Unix seconds, read at the moment of each call that stamps a row.
using Clock = std::function<int64_t()>;
int64_t systemNow();

class Store {
 public:
  Store(std::shared_ptr<db::Database> database, std::shared_ptr<platform::DataProtector> protector,
        Clock now = systemNow);

  // By sort order, then name (binary text order). "list groups: <cause>".
  Result<std::vector<Group>> listGroups();
  // A new group with sort order 0, stamped now. "add group: <cause>".
  Result<Group> addGroup(const std::string& name, const std::string& color);
  // Name and colour, stamped now; the sort order stays. An unknown id is no error.
  Status updateGroup(const std::string& id, const std::string& name, const std::string& color);
  // Deletes the group and takes its contacts out of it, leaving their update times as they are.
  Status deleteGroup(const std::string& id);

  // All contacts, or the group's, by label then device ID. "list contacts: <cause>".
  Result<std::vector<Contact>> listContacts(const std::optional<std::string>& groupId = std::nullopt);
  // Label, device ID or notes LIKE %query%; "%" and "_" in the query act as wildcards.
  // "search contacts: <cause>".
  Result<std::vector<Contact>> searchContacts(const std::string& query);
  // A new contact stamped now, never connected. Fails when another contact has the same device ID
  // and label. "add contact: <cause>".
  Result<Contact> addContact(const std::string& deviceId, const std::string& label,
                             const std::string& password, const std::optional<std::string>& groupId,
                             const std::string& notes);
  // Every field but the last connection, stamped now. An unknown id is no error.
  Status updateContact(const std::string& id, const std::string& deviceId, const std::string& label,
                       const std::string& password, const std::optional<std::string>& groupId,
                       const std::string& notes);
  Status deleteContact(const std::string& id);
  // Sets the last connection to now; the update time stays, so a later sync may still replace it.
  Status touchContact(const std::string& id);

  // Sync: a new id is inserted; a stored group is replaced only by a strictly newer copy.
  Status upsertGroup(const Group& g);
  // Sync and import: a new id is inserted; a stored contact is replaced by a newer or equally new copy.
  Status upsertContact(const Contact& c);
  // Import: every field of the stored contact with that id, unconditionally.
  Status overwriteContact(const Contact& c);
  // Import: a plain insert with the given id.
  Status insertContact(const Contact& c);

  // Counts that fail stay 0.
  Stats stats();

 private:
  Result<std::string> seal(const std::string& clear);
  Result<std::vector<Contact>> selectContacts(const std::string& where, const std::vector<db::Value>& params);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<platform::DataProtector> protector_;
  Clock now_;
};

}  // namespace velmor::book
