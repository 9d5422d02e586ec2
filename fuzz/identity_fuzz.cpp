// "identity.json" (and the registration answer of the same shape), decoded and its token revealed
// as the identity manager does: a protected token is unsealed (or refused), anything else is taken
// as clear text.
#include <stdlib.h>

#include "app/internal/identity/identity.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VELMOR_KEYRING", "file", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  static const auto protector = platform::makeDataProtector(fuzz::scratchDir());
  auto id = identity::decodeIdentity(fuzz::text(data, size));
  if (!id) return 0;
  auto token = platform::revealStored(*protector, id->deviceToken);
  if (!token) {
    fuzz::check(protector->isProtected(id->deviceToken), "only a protected token can fail to reveal");
    return 0;
  }
  if (!protector->isProtected(id->deviceToken)) {
    fuzz::check(*token == id->deviceToken, "a token in clear text reads as itself");
  }
  // What a save would write must reveal to the token again.
  auto sealed = protector->protect(*token);
  fuzz::check(sealed.ok() && protector->isProtected(*sealed), "a token can be sealed");
  auto again = platform::revealStored(*protector, *sealed);
  fuzz::check(again.ok() && *again == *token, "a sealed token reveals to itself");
  return 0;
}
