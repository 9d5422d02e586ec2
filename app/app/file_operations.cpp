/*
 * Registers the bridge operations for files: local listings and default folders built from the
 * user folders, and the transfer and remote-listing calls that go through the session controller
 * slot. Every session operation is wrapped by the same helper, so it fails with the
 * no-active-session error whenever the slot is empty at call time, and otherwise hands the
 * controller and the arguments on.
 */
#include "app/app/file_operations.h"

#include "app/internal/files/local_files.h"

namespace velmor {

using bridge::Args;
using bridge::toResult;
using nlohmann::json;

namespace {

Result<std::filesystem::path> homeOf(const std::shared_ptr<platform::UserFolders>& folders) {
  // Without the user folders there is no home, which both the empty-path listing and the default
  // folders rely on.
  if (!folders) return Error{"cannot find the home folder"};
  return folders->home();
}

json entriesJson(const filetransfer::DirListing& listing) {
  json entries = json::array();
  // Entries go out as the peer sent them, with no full path added, unlike the local listing.
  for (const auto& e : listing.entries) entries.push_back(json(filetransfer::toJson(e)));
  return entries;
}

// A local listing for the UI: the entries as the peer's listing has them, each with its full path.
Result<json> listLocal(const std::shared_ptr<platform::UserFolders>& folders, const std::string& path) {
  std::filesystem::path dir = path;
  // An empty path means the home folder, so the first listing needs no path from the UI.
  if (dir.empty()) {
    auto home = homeOf(folders);
    if (!home) return home.error();
    dir = *home;
  }
  auto entries = filetransfer::listFolder(dir);
  if (!entries) return entries.error();
  json out = json::array();
  for (const auto& e : *entries) {
    json j = json(filetransfer::toJson(e));
    // The full path is the listed folder joined with the entry name, e.g. "/home/u" and "a.txt"
    // give "/home/u/a.txt".
    j["path"] = (dir / e.name).string();
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

void registerFileOperations(bridge::Catalogue& c, FileOperationsContext ctx) {
  auto& slot = ctx.controller;
  // The controller is looked up on every call, not at registration, since start-up fills the slot
  // later.
  auto with = [&slot](auto fn) {
    return [&slot, fn](const Args& a) -> Result<json> {
      auto controller = slot.get();
      if (!controller) return Error{controller::kNoActiveSession};
      return fn(*controller, a);
    };
  };

  c.add("ListLocalDir", [folders = ctx.folders](const Args& a) { return listLocal(folders, a.text(0)); });
  c.add("GetDefaultDirs", [folders = ctx.folders](const Args&) -> Result<json> {
    auto home = homeOf(folders);
    // Without a home only an empty "home" is returned and the downloads and desktop keys are left
    // out; otherwise those two are joined under home without checking that they exist.
    if (!home) return json{{"home", ""}};
    return json{{"home", home->string()},
                {"downloads", (*home / "Downloads").string()},
                {"desktop", (*home / "Desktop").string()}};
  });
  c.add("SendFile", with([](controller::SessionController& s, const Args& a) -> Result<json> {
          auto id = s.sendFile(a.text(0));
          if (!id) return id.error();
          return json(*id);
        }));
  c.add("AcceptFile", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.acceptFile(a.text(0), a.text(1)));
        }));
  c.add("RejectFile", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.rejectFile(a.text(0)));
        }));
  c.add("CancelTransfer", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.cancelTransfer(a.text(0)));
        }));
  c.add("RequestRemoteFile", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.requestRemoteFile(a.text(0)));
        }));
  c.add("RequestRemoteDir", with([](controller::SessionController& s, const Args& a) -> Result<json> {
          auto listing = s.requestRemoteDir(a.text(0));
          if (!listing) return listing.error();
          return entriesJson(*listing);
        }));
  // The same listing with whether the peer had to cut it to fit one message, which the bare list
  // above cannot say without changing its shape for the callers that read it.
  c.add("RequestRemoteDirListing", with([](controller::SessionController& s, const Args& a) -> Result<json> {
          auto listing = s.requestRemoteDir(a.text(0));
          if (!listing) return listing.error();
          return json{{"entries", entriesJson(*listing)}, {"partial", listing->partial}};
        }));
}

}  // namespace velmor
