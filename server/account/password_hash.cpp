/*
 * Hashes and checks account passwords with libargon2's Argon2id calls, producing and reading the
 * encoded text that carries cost and salt.
 */
#include "server/account/password_hash.h"

#include <argon2.h>

#include "common/random.h"

namespace velmor::server::account {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

}  // namespace

Result<std::string> hashPassword(std::string_view password, HashCost cost) {
  auto salt = randomBytes(kSaltBytes);
  if (!salt) return wrap("hash password", salt.error());
  std::string encoded(
      argon2_encodedlen(cost.timeCost, cost.memoryKiB, cost.lanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  const int rc =
      argon2id_hash_encoded(cost.timeCost, cost.memoryKiB, cost.lanes, password.data(), password.size(),
                            salt->data(), salt->size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return Error{std::string("hash password: ") + argon2_error_message(rc)};
  // The encoded text ends at its first NUL; cutting there drops the buffer's unused tail.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verifyPassword(std::string_view encoded, std::string_view password) {
  // argon2id_verify takes a NUL-terminated string, so the view is copied into one.
  const std::string terminated(encoded);
  return argon2id_verify(terminated.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace velmor::server::account
