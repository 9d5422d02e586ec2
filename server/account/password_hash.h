// Account passwords as Argon2id hashes in the PHC text form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"),
// which carries its own cost and salt, so a later change of cost still verifies older hashes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::server::account {

// 19 MiB and 80-120 ms per hash on one core of a small machine (Debian's reference libargon2):
// unnoticed at sign-in, costly for anyone trying a list of passwords against a stolen table.
struct HashCost {
  uint32_t timeCost = 2;
  uint32_t memoryKiB = 19 * 1024;
  uint32_t lanes = 1;
};

// Hashes with a fresh 16-byte random salt.
Result<std::string> hashPassword(std::string_view password, HashCost cost = {});
// True when the password matches; false for a mismatch and for a hash that does not decode.
bool verifyPassword(std::string_view encoded, std::string_view password);

}  // namespace velmor::server::account
