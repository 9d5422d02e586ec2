// A book on a real "app.db" in a fresh folder, with the real data protector (its key in a file of
// that folder) and a clock the test moves.
#pragma once

#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>

#include "app/internal/book/store.h"
#include "app/platform/data_protector.h"
#include "tests/support/temp_dir.h"

namespace velmor::book {

// Readable records in failure messages.
inline void PrintTo(const Group& g, std::ostream* os) {
  *os << "{" << g.id << ", " << g.name << ", " << g.color << ", " << g.sortOrder << ", " << g.updatedAt
      << "}";
}

inline void PrintTo(const Contact& c, std::ostream* os) {
  *os << "{" << c.id << ", " << c.deviceId << ", " << c.label << ", " << c.password << ", "
      << c.groupId.value_or("(none)") << ", " << c.notes << ", "
      << (c.lastConnected ? std::to_string(*c.lastConnected) : "(never)") << ", " << c.updatedAt << "}";
}

}  // namespace velmor::book

namespace velmor::test {

class BookFixture {
 public:
  BookFixture() : BookFixture(std::make_shared<TempDir>()) {}

  // Another book in the same folder: same database file, same key.
  std::unique_ptr<BookFixture> reopened() const {
    return std::unique_ptr<BookFixture>(new BookFixture(dir_));
  }

  book::Store& store() { return *store_; }
  db::Database& database() { return *db_; }
  platform::DataProtector& protector() { return *protector_; }
  const std::filesystem::path& dir() const { return dir_->path(); }
  void setNow(int64_t t) { *now_ = t; }

 private:
  explicit BookFixture(std::shared_ptr<TempDir> dir) : dir_(std::move(dir)) {
    ::setenv("VELMOR_KEYRING", "file", 1);
    protector_ = platform::makeDataProtector(dir_->path());
    db_ = db::Database::open(dir_->path() / "app.db").value();
    store_ = std::make_unique<book::Store>(db_, protector_, [now = now_] { return *now; });
  }

  std::shared_ptr<TempDir> dir_;
  std::shared_ptr<int64_t> now_ = std::make_shared<int64_t>(1'700'000'000);
  std::shared_ptr<platform::DataProtector> protector_;
  std::shared_ptr<db::Database> db_;
  std::unique_ptr<book::Store> store_;
};

}  // namespace velmor::test
