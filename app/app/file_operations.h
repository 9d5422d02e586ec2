// The bridge operations of files: this machine's folders, and the running session's transfers
// and remote listings.
#pragma once

#include <memory>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/internal/controller/session_controller.h"
#include "app/platform/user_folders.h"

namespace velmor {

struct FileOperationsContext {
  Late<controller::SessionController>& controller;
  std::shared_ptr<platform::UserFolders> folders;
};

void registerFileOperations(bridge::Catalogue& catalogue, FileOperationsContext context);

}  // namespace velmor
