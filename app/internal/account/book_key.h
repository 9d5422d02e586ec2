// End-to-end sealing of saved device passwords in the server's copy of the book. The key comes from
// the account password and a per-account salt that the server keeps, so every device signed into the
// account derives the same key and the server, which never sees the password, cannot.
#pragma once

#include <string>
#include <string_view>

#include "app/internal/account/state.h"
#include "common/result.h"

namespace velmor::account {

// Marks a sealed `passwordEnc`; a value without it was stored in clear by an older program.
inline constexpr std::string_view kSealedPrefix = "vbk1:";

// Argon2id (64 MiB, 3 passes, 4 lanes) of the password over the Base64 salt from the server;
// "book key: <cause>" for a salt that is not Base64 of 16 to 64 bytes.
Result<BookKey> deriveBookKey(std::string_view password, std::string_view saltB64);

// AES-256-GCM under the key, bound to the contact's id (a sealed value moved to another contact does
// not open). The empty password stays empty.
Result<std::string> sealPassword(const BookKey& key, std::string_view contactId, std::string_view clear);

// The clear password of a `passwordEnc`: a value without the prefix as it is, a sealed one opened.
Result<std::string> openPassword(const BookKey& key, std::string_view contactId, std::string_view stored);

}  // namespace velmor::account
