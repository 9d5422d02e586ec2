// The bridge operations of the account: sign-up, sign-in (which starts the book's pull), sign-out
// and who is signed in.
#pragma once

#include <functional>
#include <stop_token>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/internal/account/book_sync.h"
#include "app/internal/account/client.h"

namespace velmor {

struct AccountOperationsContext {
  // Set once the database is open; without it the operations answer "not initialised".
  Late<account::Client>& client;
  Late<account::BookSync>& sync;
  std::function<std::stop_token()> scope;
};

void registerAccountOperations(bridge::Catalogue& catalogue, AccountOperationsContext context);

}  // namespace velmor
