// The bridge operations of the address book: groups and contacts, presence, and the import and
// export of plain JSON books and encrypted archives. The exports take an optional last argument,
// the destination path; without it they ask the native save dialog, which only the desktop window
// has. Pages without the window (headless, browser) pass paths of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app/late.h"
#include "app/app/window_control.h"
#include "app/bridge/catalogue.h"
#include "app/internal/account/push_queue.h"
#include "app/internal/book/file_chooser.h"
#include "app/internal/book/presence.h"
#include "app/internal/book/store.h"

namespace velmor {

struct BookOperationsContext {
  // Set once the database is open; until then (or without a database) the operations answer as
  // the book has it: empty lists, "book store not initialised" for additions, imports and exports.
  Late<book::Store>& store;
  // Null without the desktop window.
  std::shared_ptr<book::FileChooser> chooser;
  // This device's ID for the exported documents ("" before it is known).
  std::function<std::string()> deviceId;
  // The server and token for presence; none before the configuration and identity are loaded.
  std::function<std::optional<book::PresenceServer>()> presenceServer;
  // Told of every successful edit of a group or contact (not of imports or touches), for the
  // account's server copy.
  std::function<void(const account::Change&)> changed;
  std::function<std::stop_token()> scope;
};

void registerBookOperations(bridge::Catalogue& catalogue, BookOperationsContext context);

// The window's native dialogs as the book's file chooser; null when there is no window.
std::shared_ptr<book::FileChooser> windowFileChooser(WindowControl* window);

}  // namespace velmor
