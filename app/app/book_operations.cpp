/*
 * Registers the address book's bridge operations: groups and contacts kept in the store, online
 * status from the presence server, and export or import as plain JSON or as an encrypted archive.
 * Each handler looks up the store on every call. Until a store is present, lists return empty
 * arrays, edits return null, and adds, exports and imports fail with kNoStore. Successful adds,
 * updates and deletes are reported through the changed callback as account changes. File paths
 * come from the page, or else from a chooser built on the desktop window.
 */
#include "app/app/book_operations.h"

#include <filesystem>
#include <system_error>

#include "app/internal/book/archive.h"
#include "app/internal/book/import_merge.h"
#include "app/internal/book/portable_format.h"
#include "common/files.h"

namespace velmor {

using bridge::Args;
using bridge::toResult;
using nlohmann::json;

namespace {

constexpr const char* kNoStore = "book store not initialised";
// Returned when a dialog is needed but there is no chooser, telling the page to pass a path
// instead.
constexpr const char* kNoDialog = "no file dialog without the desktop window: give the file's path";
// A book is a few kilobytes per hundred contacts; anything near this is not one.
constexpr std::uintmax_t kMaxBookFileBytes = 64u << 20;

// The name and pattern handed to the window's open and save dialogs for each format.
const book::FileFilter kJsonFilter{"JSON Book", "*.json"};
const book::FileFilter kArchiveFilter{"Encrypted Book", "*.rabkp"};

// Adapts WindowControl's dialogs to the FileChooser interface. It holds a reference, so the window
// must outlive every chooser made from it.
class WindowChooser final : public book::FileChooser {
 public:
  explicit WindowChooser(WindowControl& window) : window_(window) {}
  Result<std::string> chooseFileToOpen(const book::FileFilter& f) override {
    return window_.openFileDialog("", f.name, f.pattern);
  }
  Result<std::string> chooseFileToSave(const std::string& defaultName, const book::FileFilter& f) override {
    return window_.saveFileDialog("", defaultName, f.name, f.pattern);
  }

 private:
  WindowControl& window_;
};

json groupJson(const book::Group& g) {
  return json{{"id", g.id},
              {"name", g.name},
              {"color", g.color},
              {"sortOrder", g.sortOrder},
              {"updatedAt", g.updatedAt}};
}

// The page never sees a saved password: it has no use for one, and its forms always send "".
json contactJson(const book::Contact& c) {
  // An absent group or last-connected value becomes JSON null.
  return json{{"id", c.id},
              {"deviceId", c.deviceId},
              {"label", c.label},
              {"passwordEnc", ""},
              {"groupId", c.groupId ? json(*c.groupId) : json(nullptr)},
              {"notes", c.notes},
              {"lastConnected", c.lastConnected ? json(*c.lastConnected) : json(nullptr)},
              {"updatedAt", c.updatedAt}};
}

// A store error passes through unchanged. Otherwise each contact goes through contactJson, so no
// password reaches the page.
Result<json> listJson(const Result<std::vector<book::Contact>>& r) {
  if (!r) return r.error();
  json out = json::array();
  for (const auto& c : *r) out.push_back(contactJson(c));
  return out;
}

json previewJson(const book::Preview& p) {
  return json{{"groups", p.groups}, {"contacts", p.contacts}};
}

// An empty error list is sent as null rather than as [].
Result<json> resultJson(const Result<book::ImportResult>& r) {
  if (!r) return r.error();
  return json{{"added", r->added},
              {"updated", r->updated},
              {"skipped", r->skipped},
              {"errors", r->errors.empty() ? json(nullptr) : json(r->errors)}};
}

// An empty id means no group: it gives no filter when listing and no group when saving.
std::optional<std::string> groupArg(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return id;
}

// The optional last argument: a path the page chose itself.
std::string pathArg(const Args& a, size_t i) {
  // An index past the end and a JSON null both mean the page gave no path, and both yield "".
  if (a.size() <= i || a.any(i).is_null()) return {};
  return a.text(i);
}

// Files larger than 64 << 20 = 67108864 bytes are refused before reading. If the size cannot be
// read, the check is skipped and files::read reports any error.
Result<std::string> readBookFile(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxBookFileBytes) return Error{"read file: " + path + " is too large for a book"};
  auto bytes = files::read(path);
  if (!bytes) return wrap("read file", bytes.error());
  return bytes;
}

// Where an export goes: the page's path, else the user's choice ("" when they cancel).
Result<std::string> destination(const std::shared_ptr<book::FileChooser>& chooser, const std::string& given,
                                const std::string& defaultName, const book::FileFilter& filter) {
  if (!given.empty()) return given;
  if (!chooser) return Error{kNoDialog};
  return chooser->chooseFileToSave(defaultName, filter);
}

// A cancelled dialog (an empty path) returns "" without writing. Otherwise the bytes are written
// with writePrivate and the path is returned.
Result<json> saveExport(const std::string& bytes, const Result<std::string>& path) {
  if (!path) return path.error();
  if (path->empty()) return json("");
  if (auto st = files::writePrivate(*path, bytes); !st) return wrap("write file", st.error());
  return json(*path);
}

// The store's answer, after which a successful change goes to the account's copy.
Result<json> afterChange(const Status& st, const std::function<void(const account::Change&)>& changed,
                         const account::Change& change) {
  // The change is reported only after the store call has succeeded.
  if (!st) return st.error();
  changed(change);
  return json(nullptr);
}

}  // namespace

// A null window gives a null chooser, and the dialog-based operations then fail with kNoDialog.
std::shared_ptr<book::FileChooser> windowFileChooser(WindowControl* window) {
  if (!window) return nullptr;
  return std::make_shared<WindowChooser>(*window);
}

void registerBookOperations(bridge::Catalogue& c, BookOperationsContext ctx) {
  auto& slot = ctx.store;
  // A missing callback is replaced by one that does nothing, so handlers can call changed without
  // checking it.
  const std::function<void(const account::Change&)> changed =
      ctx.changed ? ctx.changed : [](const account::Change&) {};

  c.add("ListGroups", [&slot](const Args&) -> Result<json> {
    json out = json::array();
    auto store = slot.get();
    if (!store) return out;
    auto groups = store->listGroups();
    if (!groups) return groups.error();
    for (const auto& g : *groups) out.push_back(groupJson(g));
    return out;
  });
  c.add("AddGroup", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return Error{kNoStore};
    auto g = store->addGroup(a.text(0), a.text(1));
    if (!g) return g.error();
    // The new group's id comes from the store, so the change can only be reported after the add.
    changed({account::ItemKind::kGroup, account::PushOp::kPut, g->id});
    return groupJson(*g);
  });
  c.add("UpdateGroup", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    // Without a store, updates and deletes return null as if they had succeeded, and no change is
    // reported.
    if (!store) return json(nullptr);
    return afterChange(store->updateGroup(a.text(0), a.text(1), a.text(2)), changed,
                       {account::ItemKind::kGroup, account::PushOp::kPut, a.text(0)});
  });
  c.add("DeleteGroup", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json(nullptr);
    return afterChange(store->deleteGroup(a.text(0)), changed,
                       {account::ItemKind::kGroup, account::PushOp::kDelete, a.text(0)});
  });

  c.add("ListContacts", [&slot](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json::array();
    // No argument, or an empty one, lists every contact with no group filter.
    return listJson(store->listContacts(groupArg(a.size() > 0 ? a.text(0) : "")));
  });
  c.add("SearchContacts", [&slot](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json::array();
    return listJson(store->searchContacts(a.text(0)));
  });
  c.add("AddContact", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return Error{kNoStore};
    // An empty fourth argument stores the contact without a group.
    auto added = store->addContact(a.text(0), a.text(1), a.text(2), groupArg(a.text(3)), a.text(4));
    if (!added) return added.error();
    changed({account::ItemKind::kContact, account::PushOp::kPut, added->id});
    return contactJson(*added);
  });
  c.add("UpdateContact", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json(nullptr);
    return afterChange(
        store->updateContact(a.text(0), a.text(1), a.text(2), a.text(3), groupArg(a.text(4)), a.text(5)),
        changed, {account::ItemKind::kContact, account::PushOp::kPut, a.text(0)});
  });
  c.add("DeleteContact", [&slot, changed](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json(nullptr);
    return afterChange(store->deleteContact(a.text(0)), changed,
                       {account::ItemKind::kContact, account::PushOp::kDelete, a.text(0)});
  });
  // Touching a contact is not reported through changed.
  c.add("TouchContact", [&slot](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return json(nullptr);
    return toResult(store->touchContact(a.text(0)));
  });

  c.add("GetContactsOnlineStatus",
        [server = ctx.presenceServer, scope = ctx.scope](const Args& a) -> Result<json> {
          const auto ids = a.textList(0);
          auto target = server();
          // With no presence server or an empty id list, an empty object is returned without
          // asking the server.
          if (!target || ids.empty()) return json::object();
          auto online = book::onlineStatus(*target, ids, scope());
          if (!online) return online.error();
          return json(*online);
        });

  c.add("ExportBookJSON",
        [&slot, chooser = ctx.chooser, deviceId = ctx.deviceId](const Args& a) -> Result<json> {
          auto store = slot.get();
          if (!store) return Error{kNoStore};
          // The plain JSON export leaves passwords out and is stamped with the current time.
          auto doc = book::buildExport(*store, deviceId(), book::Passwords::kLeaveOut,
                                       book::Timestamp::fromSystem(std::chrono::system_clock::now()));
          if (!doc) return wrap("build export", doc.error());
          const std::string bytes = book::encodeBook(*doc, 2);
          // When the page gives no path in the first argument, the dialog offers
          // "address-book.json".
          return saveExport(bytes, destination(chooser, pathArg(a, 0), "address-book.json", kJsonFilter));
        });
  c.add("ExportBookEncrypted",
        [&slot, chooser = ctx.chooser, deviceId = ctx.deviceId](const Args& a) -> Result<json> {
          auto store = slot.get();
          if (!store) return Error{kNoStore};
          // The first argument is the archive password, so the optional path moves to the second.
          const std::string password = a.text(0);
          // Unlike the JSON export, this one includes passwords, since the result is encrypted.
          auto doc = book::buildExport(*store, deviceId(), book::Passwords::kInclude,
                                       book::Timestamp::fromSystem(std::chrono::system_clock::now()));
          if (!doc) return wrap("build export", doc.error());
          // Built, and the key derived, before the dialog: a slow derivation does not follow the user's
          // click.
          auto bytes = book::writeEncrypted(password, std::move(*doc));
          if (!bytes) return wrap("encrypt", bytes.error());
          return saveExport(*bytes,
                            destination(chooser, pathArg(a, 1), "address-book.rabkp", kArchiveFilter));
        });
  c.add("OpenBookImportDialog", [chooser = ctx.chooser](const Args& a) -> Result<json> {
    if (!chooser) return Error{kNoDialog};
    // A true first argument asks for an encrypted archive; false asks for a JSON book.
    auto path = chooser->chooseFileToOpen(a.boolean(0) ? kArchiveFilter : kJsonFilter);
    if (!path) return path.error();
    return json(*path);
  });

  // Previews read and parse the file without the store, so they work before one exists.
  c.add("PreviewBookFile", [](const Args& a) -> Result<json> {
    auto bytes = readBookFile(a.text(0));
    if (!bytes) return bytes.error();
    auto preview = book::previewBookJson(*bytes);
    if (!preview) return preview.error();
    return previewJson(*preview);
  });
  c.add("ImportBookJSON", [&slot](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return Error{kNoStore};
    const std::string path = a.text(0);
    // The page's strategy text is parsed here and passed to the import, whose result counts added,
    // updated and skipped entries.
    const auto strategy = book::parseStrategy(a.text(1));
    auto bytes = readBookFile(path);
    if (!bytes) return bytes.error();
    return resultJson(book::importJson(*store, *bytes, strategy));
  });
  c.add("PreviewBookEncrypted", [](const Args& a) -> Result<json> {
    // The arguments are the path followed by the password, as in ImportBookEncrypted but without
    // the strategy.
    const std::string password = a.text(1);
    auto bytes = readBookFile(a.text(0));
    if (!bytes) return bytes.error();
    auto preview = book::previewEncrypted(*bytes, password);
    if (!preview) return preview.error();
    return previewJson(*preview);
  });
  c.add("ImportBookEncrypted", [&slot](const Args& a) -> Result<json> {
    auto store = slot.get();
    if (!store) return Error{kNoStore};
    const std::string path = a.text(0);
    const std::string password = a.text(1);
    const auto strategy = book::parseStrategy(a.text(2));
    auto bytes = readBookFile(path);
    if (!bytes) return bytes.error();
    // Same flow as the JSON import, with the password handed to importEncrypted along with the
    // bytes.
    return resultJson(book::importEncrypted(*store, *bytes, password, strategy));
  });
}

}  // namespace velmor
