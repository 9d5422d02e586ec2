// The running session's file transfers, for the UI's operations, and the agent's automatic accept
// of uploads into its Downloads folder.
#include "app/internal/controller/session_controller.h"
#include "common/log.h"

namespace velmor::controller {

Result<std::string> SessionController::sendFile(const std::string& path) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->files().sendFile(path);
}

Status SessionController::acceptFile(const std::string& id, const std::string& destination) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  auto path = s->files().acceptFile(id, destination);
  if (!path) return path.error();
  return Status::success();
}

Status SessionController::rejectFile(const std::string& id) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->files().rejectFile(id);
}

Status SessionController::cancelTransfer(const std::string& id) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->files().cancelTransfer(id);
}

Status SessionController::requestRemoteFile(const std::string& path) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->files().requestRemoteFile(path);
}

Result<filetransfer::DirListing> SessionController::requestRemoteDir(const std::string& path) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->files().requestRemoteDir(path);
}

// Only the offered name's last part is used (the manager takes care of that, and of never
// replacing a file already there); the person at the agent sees where the file went.
void SessionController::acceptUpload(filetransfer::Manager& files, const nlohmann::json& offer) {
  const std::string id = offer.value("transferID", "");
  auto dir =
      deps_.downloadsDir ? deps_.downloadsDir() : Result<std::filesystem::path>(Error{"no Downloads folder"});
  if (!dir) {
    log::debug("agent auto-accept", {{"err", dir.errorText()}});
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (auto path = files.acceptFile(id, *dir); !path)
    log::debug("agent auto-accept", {{"err", path.errorText()}});
}

}  // namespace velmor::controller
