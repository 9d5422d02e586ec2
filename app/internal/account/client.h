// The account client: sign-up and sign-in with e-mail and password, the sign-in kept in
// "account.json" across restarts (30 days, no refresh), and the account's own authorised requests,
// which the book's synchronisation makes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/internal/account/state.h"
#include "app/internal/rest/http_client.h"
#include "app/platform/data_protector.h"
#include "common/result.h"

namespace velmor::account {

inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr int64_t kSignInSeconds = 30 * 24 * 3600;

struct AccountStatus {
  bool loggedIn = false;
  std::string email;
};

class Client {
 public:
  using Clock = std::function<int64_t()>;  // Unix seconds

  Client(std::string serverURL, std::string deviceID, std::filesystem::path statePath,
         std::shared_ptr<platform::DataProtector> protector, Clock now);

  // Restores the saved sign-in, if any; an expired one is kept but does not count as signed in.
  void load();

  bool loggedIn() const;
  // The current record, read once: callers that need the token and the key together take this.
  std::shared_ptr<const State> state() const;
  std::string email() const;

  // Sign-up (201) and sign-in (200). On success the new sign-in replaces the old one and is saved;
  // on failure the old one stays. The error is the server's own message when it sent one, else
  // "server error: <status>", or "invalid server response", or the transport's.
  Result<AccountStatus> registerAccount(std::stop_token scope, const std::string& email,
                                        const std::string& password);
  Result<AccountStatus> login(std::stop_token scope, const std::string& email, const std::string& password);
  // Forgets the sign-in and deletes the file.
  void logout();
  // "not logged in" when signed out; else who the server says is signed in.
  Result<AccountStatus> getMe(std::stop_token scope);

  // GET with the account token: the body of a status below 400, else "GET <path>: status <n>".
  Result<std::string> get(std::stop_token scope, const std::string& path) const;
  // PUT (JSON) and DELETE with the account token; the status is handed back, transport failures are
  // errors.
  Result<rest::Response> put(std::stop_token scope, const std::string& path, std::string body) const;
  Result<rest::Response> del(std::stop_token scope, const std::string& path) const;

 private:
  Result<AccountStatus> signIn(std::stop_token scope, const char* path, long expected,
                               const std::string& email, const std::string& password);
  void replace(std::shared_ptr<const State> next);

  const std::string serverURL_;
  const std::string deviceID_;
  const std::filesystem::path statePath_;
  const std::shared_ptr<platform::DataProtector> protector_;
  const Clock now_;

  mutable std::mutex mu_;
  std::shared_ptr<const State> state_;  // under mu_; replaced, never changed in place
};

// The server's error text of an answer: the `message` of its `error` object (keys in any letter
// case), or "" when there is none.
std::string serverMessage(std::string_view body);

}  // namespace velmor::account
