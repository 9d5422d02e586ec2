// The release server's answer to an update check, and the signature text it carries. An accepted
// answer must come back unchanged through the form the UI is sent.
#include "app/internal/updater/release_check.h"
#include "app/internal/updater/release_signature.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string body(fuzz::text(data, size));
  (void)updater::decodeSignature(body);
  auto info = updater::decodeRelease(body);
  if (!info) return 0;
  (void)updater::versionOrder(info->version);
  (void)updater::decodeSignature(info->signature);
  auto again = updater::decodeRelease(updater::toJson(*info).dump());
  fuzz::check(again.ok(), "a decoded answer decodes again");
  fuzz::check(again->version == info->version && again->url == info->url && again->sha256 == info->sha256 &&
                  again->signature == info->signature,
              "a decoded answer survives its round trip");
  return 0;
}
