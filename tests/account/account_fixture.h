// One device's side of the account for tests: a real "app.db" and book in a fresh folder, the real
// data protector (key in a file there), the account client against a given server, and the book's
// synchronisation, whose worker runs while the fixture lives.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/internal/account/book_sync.h"
#include "app/internal/account/client.h"
#include "app/internal/book/store.h"
#include "app/platform/data_protector.h"
#include "common/task_group.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

class AccountDevice {
 public:
  explicit AccountDevice(const std::string& serverUrl,
                         std::shared_ptr<TempDir> dir = std::make_shared<TempDir>())
      : dir_(std::move(dir)) {
    ::setenv("VELMOR_KEYRING", "file", 1);
    protector_ = platform::makeDataProtector(dir_->path());
    db_ = db::Database::open(dir_->path() / "app.db").value();
    store_ = std::make_shared<book::Store>(db_, protector_);
    client_ = std::make_shared<account::Client>(serverUrl, "123456789", dir_->path() / "account.json",
                                                protector_, book::systemNow);
    client_->load();
    sync_ = std::make_shared<account::BookSync>(client_, store_, account::PushQueue(db_), book::systemNow);
    tasks_.spawn([sync = sync_](std::stop_token st) { sync->run(st); });
  }
  ~AccountDevice() { tasks_.stop(); }

  // The same folder as a program started again: same database, key and account file.
  static std::unique_ptr<AccountDevice> restarted(std::unique_ptr<AccountDevice> old,
                                                  const std::string& url) {
    auto dir = old->dir_;
    old.reset();
    return std::make_unique<AccountDevice>(url, dir);
  }

  account::Client& client() { return *client_; }
  account::BookSync& sync() { return *sync_; }
  book::Store& store() { return *store_; }
  db::Database& database() { return *db_; }
  platform::DataProtector& protector() { return *protector_; }
  const std::filesystem::path& dir() const { return dir_->path(); }
  std::stop_token scope() { return tasks_.token(); }

  // Sign-in as the bridge operation does it: the pull follows.
  Result<account::AccountStatus> login(const std::string& email, const std::string& password) {
    auto s = client_->login(scope(), email, password);
    if (s) sync_->signedIn();
    return s;
  }

  // Changes the way the bridge operations report them.
  void changedContact(const std::string& id, account::PushOp op = account::PushOp::kPut) {
    sync_->changed({account::ItemKind::kContact, op, id});
  }
  void changedGroup(const std::string& id, account::PushOp op = account::PushOp::kPut) {
    sync_->changed({account::ItemKind::kGroup, op, id});
  }

  int64_t queued() {
    auto n = account::PushQueue(db_).size(client_->email());
    return n ? *n : -1;
  }

 private:
  std::shared_ptr<TempDir> dir_;
  std::shared_ptr<platform::DataProtector> protector_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<book::Store> store_;
  std::shared_ptr<account::Client> client_;
  std::shared_ptr<account::BookSync> sync_;
  TaskGroup tasks_;
};

// Polls `done` every 50 ms until it holds or `limit` passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace velmor::test
