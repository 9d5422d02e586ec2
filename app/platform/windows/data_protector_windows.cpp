// Credentials protected with DPAPI for the current user (CryptProtectData), stored as Base64. The
// key is the user's own, kept by Windows with the account: no key file and nothing in the data
// directory.

// <windows.h> first: the system headers below build on it.
#include "app/platform/windows/win32.h"

#include <dpapi.h>

#include <array>
#include <cstring>

#include "app/platform/data_protector.h"
#include "common/encoding.h"

namespace velmor::platform {
namespace {

// Every DPAPI blob starts with its version (1) and the DPAPI provider's GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}; Wine's CryptProtectData writes the text "Wine Crypt32 ok"
// where that GUID goes. A value that starts otherwise was never protected.
constexpr size_t kHeaderSize = 20;
constexpr std::array<uint8_t, kHeaderSize> kWindowsHeader = {0x01, 0x00, 0x00, 0x00, 0xd0, 0x8c, 0x9d,
                                                             0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a,
                                                             0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
constexpr std::array<uint8_t, kHeaderSize> kWineHeader = {
    0x01, 0x00, 0x00, 0x00, 'W', 'i', 'n', 'e', ' ', 'C', 'r', 'y', 'p', 't', '3', '2', ' ', 'o', 'k', 0x00};

struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData) {
      // The clear value of an unprotect lies here: wipe it before handing the memory back.
      ::SecureZeroMemory(blob.pbData, blob.cbData);
      ::LocalFree(blob.pbData);
    }
  }
};

class DpapiProtector final : public DataProtector {
 public:
  Result<std::string> protect(std::string_view clear) override {
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    LocalBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
      return Error{"CryptProtectData: " + win::lastErrorText()};
    return base64Encode(std::span<const uint8_t>(out.blob.pbData, out.blob.cbData));
  }

  bool isProtected(std::string_view stored) const override { return sealedBlob(stored).has_value(); }

  Result<std::string> unprotect(std::string_view stored) override {
    auto sealed = sealedBlob(stored);
    if (!sealed) return Error{"not protected data"};
    DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob)) {
      return Error{
          "does not unprotect with this user's key (sealed by another user or machine, or altered): " +
          win::lastErrorText()};
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  }

 private:
  static std::optional<std::vector<uint8_t>> sealedBlob(std::string_view stored) {
    auto blob = base64Decode(stored);
    if (!blob || blob->size() <= kHeaderSize) return std::nullopt;
    if (std::memcmp(blob->data(), kWindowsHeader.data(), kHeaderSize) != 0 &&
        std::memcmp(blob->data(), kWineHeader.data(), kHeaderSize) != 0)
      return std::nullopt;
    return blob;
  }
};

}  // namespace

std::shared_ptr<DataProtector> makeDataProtector(const std::filesystem::path&) {
  return std::make_shared<DpapiProtector>();
}

}  // namespace velmor::platform
