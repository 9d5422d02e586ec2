// Plain JSON books as users import them from files. One that is accepted must come back unchanged
// from encoding and parsing, and merging it into a real, empty book must account for every contact.
#include <stdlib.h>

#include "app/internal/book/import_merge.h"
#include "app/internal/book/portable_format.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmor;

// A scratch database and a book store over it, built once per process and reused by every input.
struct Book {
  std::shared_ptr<db::Database> database;
  std::unique_ptr<book::Store> store;
};

Book& theBook() {
  // The environment variable is set before the store and its data protector are built.
  static Book b = [] {
    ::setenv("VELMOR_KEYRING", "file", 1);
    auto opened = db::Database::open(fuzz::scratchDir() / "app.db");
    fuzz::check(opened.ok(), "open app.db");
    Book made{*opened, nullptr};
    made.store =
        std::make_unique<book::Store>(made.database, platform::makeDataProtector(fuzz::scratchDir()));
    return made;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = book::parseBookJson(fuzz::text(data, size));
  if (!doc) return 0;
  // Both the compact form (-1) and the indented form (2) must parse back to the same book.
  for (int indent : {-1, 2}) {
    auto again = book::parseBookJson(book::encodeBook(*doc, indent));
    fuzz::check(again.ok() && *again == *doc, "an encoded book parses to the same book");
  }

  auto& b = theBook();
  // Both tables are emptied before each merge, so the counts that follow describe this input
  // alone.
  fuzz::check(
      b.database->exec("DELETE FROM book_contacts").ok() && b.database->exec("DELETE FROM book_groups").ok(),
      "empty the book");
  // size % 4 picks one of four strategy values. The fixed time keeps runs repeatable.
  auto merged = book::mergeInto(*b.store, *doc, static_cast<book::Strategy>(size % 4), 1'700'000'000);
  fuzz::check(merged.ok(), "a readable book takes the merge");
  int64_t contactErrors = 0;
  // Errors starting with "create group " concern groups and do not count toward contacts. For
  // example, 3 contacts with 1 added, 1 skipped and the errors ["create group x", "bad"] give 1 +
  // 0 + 1 + 1 = 3.
  for (const auto& e : merged->errors) contactErrors += e.starts_with("create group ") ? 0 : 1;
  fuzz::check(merged->added + merged->updated + merged->skipped + contactErrors ==
                  static_cast<int64_t>(doc->contacts.size()),
              "every contact is added, updated, skipped or reported once");
  auto contacts = b.store->listContacts();
  // Because the book was emptied, only contacts added by this merge can be listed.
  fuzz::check(contacts.ok() && static_cast<int64_t>(contacts->size()) == merged->added,
              "the book holds the contacts counted as added");
  return 0;
}
