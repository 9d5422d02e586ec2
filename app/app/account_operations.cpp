/*
 * Registers four account operations on the bridge catalogue. Each one reads the account client
 * from its late-set slot when it is called, not when it is registered, so a call made before the
 * database opens answers "not initialised"; sign-out then does nothing. Sign-up and sign-in pass
 * the first two text arguments and a stop token from the context's scope to the client and return
 * {loggedIn, email}. A successful sign-in also tells the book's synchronisation, if it is set,
 * that the user signed in.
 */
#include "app/app/account_operations.h"

namespace velmor {

using bridge::Args;
using nlohmann::json;

namespace {

constexpr const char* kNoClient = "not initialised";

json statusJson(const account::AccountStatus& s) {
  return json{{"loggedIn", s.loggedIn}, {"email", s.email}};
}

}  // namespace

void registerAccountOperations(bridge::Catalogue& c, AccountOperationsContext ctx) {
  // The lambdas capture these Late slots by reference, so the slots the context refers to must
  // outlive every registered operation.
  auto& clientSlot = ctx.client;
  auto& syncSlot = ctx.sync;

  c.add("RegisterAccount", [&clientSlot, scope = ctx.scope](const Args& a) -> Result<json> {
    auto client = clientSlot.get();
    if (!client) return Error{kNoClient};
    auto status = client->registerAccount(scope(), a.text(0), a.text(1));
    if (!status) return status.error();
    return statusJson(*status);
  });
  c.add("LoginAccount", [&clientSlot, &syncSlot, scope = ctx.scope](const Args& a) -> Result<json> {
    auto client = clientSlot.get();
    if (!client) return Error{kNoClient};
    auto status = client->login(scope(), a.text(0), a.text(1));
    if (!status) return status.error();
    if (auto sync = syncSlot.get()) sync->signedIn();
    return statusJson(*status);
  });
  c.add("LogoutAccount", [&clientSlot](const Args&) -> Result<json> {
    if (auto client = clientSlot.get()) client->logout();
    return json(nullptr);
  });
  c.add("GetAccountStatus", [&clientSlot, scope = ctx.scope](const Args&) -> Result<json> {
    auto client = clientSlot.get();
    if (!client || !client->loggedIn()) return statusJson({});
    auto me = client->getMe(scope());
    // An unreachable server does not sign the user out: the stored sign-in still holds.
    return statusJson(me ? *me : account::AccountStatus{true, client->email()});
  });
}

}  // namespace velmor
