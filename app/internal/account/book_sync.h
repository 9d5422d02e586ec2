// Keeps the account's server copy of the book in step with this device: every local change of a
// signed-in user is queued and sent in order, retried with back-off while the server cannot be
// reached; after a sign-in, once the queue is empty, the server's copy is pulled and merged with
// the newer-wins rules of the store. Saved passwords travel sealed with the account's book key.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/internal/account/client.h"
#include "app/internal/account/push_queue.h"
#include "app/internal/book/store.h"

namespace velmor::account {

class BookSync {
 public:
  BookSync(std::shared_ptr<Client> client, std::shared_ptr<book::Store> store, PushQueue queue,
           Client::Clock now);

  // A local change succeeded: queued for the signed-in account, nothing while signed out.
  void changed(const Change& change);
  // A sign-in succeeded: other accounts' waiting changes go, this one's are sent, then the pull.
  void signedIn();

  // The worker; returns when `scope` stops.
  void run(std::stop_token scope);

 private:
  enum class Outcome { kDone, kRetry, kRefused };

  // Sends the account's queue in order; false when it stopped before the end.
  bool drain(std::stop_token scope, const std::string& account);
  Outcome send(std::stop_token scope, const Change& change);
  Result<std::string> body(const Change& change, const State& state);
  void pull(std::stop_token scope);
  // Sleeps the back-off, or until the scope stops or a sign-in asks for a fresh start.
  void backOff(std::stop_token scope);

  const std::shared_ptr<Client> client_;
  const std::shared_ptr<book::Store> store_;
  PushQueue queue_;
  const Client::Clock now_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;           // under mu_: something to do
  bool pullWanted_ = false;        // under mu_: a sign-in's pull has not run yet
  bool refused_ = false;           // under mu_: the server refused the token; wait for a sign-in
  std::chrono::seconds delay_{0};  // under mu_: the back-off before the next try
};

}  // namespace velmor::account
