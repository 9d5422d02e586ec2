#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "app/platform/data_protector.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/log.h"
#include "common/random.h"

namespace velmor::platform {
namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr uint8_t kFormatVersion = 1;
constexpr const char* kKeyFileName = ".protection-key";

const SecretSchema* keyringSchema() {
  static const SecretSchema schema = {
      "ai.velmor.RemoteDesktop.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// The keyring is only asked when a session bus exists; without one libsecret may try to spawn a bus.
std::optional<std::vector<uint8_t>> keyFromKeyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* mode = std::getenv("VELMOR_KEYRING");
  if (!bus || !*bus || (mode && std::string_view(mode) == "file")) return std::nullopt;
  GError* err = nullptr;
  gchar* stored =
      secret_password_lookup_sync(keyringSchema(), nullptr, &err, "purpose", "data-protection", nullptr);
  if (err) {
    g_error_free(err);
    return std::nullopt;
  }
  if (stored) {
    auto key = hexDecode(stored);
    secret_password_free(stored);
    if (key && key->size() == kKeyLen) return key;
  }
  auto fresh = randomBytes(kKeyLen);
  if (!fresh) return std::nullopt;
  const std::string hex = hexEncode(*fresh);
  if (!secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                  "VelmorAI Remote Desktop data key", hex.c_str(), nullptr, &err, "purpose",
                                  "data-protection", nullptr)) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  return fresh.value();
}

std::optional<std::vector<uint8_t>> keyFromFile(const std::filesystem::path& dataDir) {
  const auto path = dataDir / kKeyFileName;
  if (auto text = files::read(path); text.ok()) {
    auto key = hexDecode(*text);
    if (key && key->size() == kKeyLen) return key;
  }
  auto fresh = randomBytes(kKeyLen);
  if (!fresh) return std::nullopt;
  if (!files::mkdirPrivate(dataDir) || !files::writePrivate(path, hexEncode(*fresh))) return std::nullopt;
  return fresh.value();
}

class AesGcmProtector final : public DataProtector {
 public:
  explicit AesGcmProtector(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

  Result<std::string> protect(std::string_view clear) override {
    auto key = masterKey();
    if (!key) return Error{"no data protection key"};
    auto nonce = randomBytes(kNonceLen);
    if (!nonce) return nonce.error();
    std::vector<uint8_t> out;
    out.reserve(1 + kNonceLen + clear.size() + kTagLen);
    out.push_back(kFormatVersion);
    out.insert(out.end(), nonce->begin(), nonce->end());
    out.resize(1 + kNonceLen + clear.size() + kTagLen);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce->data()) == 1 &&
              EVP_EncryptUpdate(ctx, out.data() + 1 + kNonceLen, &len,
                                reinterpret_cast<const uint8_t*>(clear.data()),
                                static_cast<int>(clear.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + 1 + kNonceLen + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen,
                                  out.data() + 1 + kNonceLen + clear.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return Error{"encrypt failed"};
    return base64Encode(out);
  }

  Result<std::string> unprotect(std::string_view stored) override {
    auto blob = base64Decode(stored);
    if (!blob || blob->size() < 1 + kNonceLen + kTagLen || (*blob)[0] != kFormatVersion) {
      return Error{"not protected data"};
    }
    auto key = masterKey();
    if (!key) return Error{"no data protection key"};
    const uint8_t* nonce = blob->data() + 1;
    const uint8_t* cipher = nonce + kNonceLen;
    const size_t cipherLen = blob->size() - 1 - kNonceLen - kTagLen;
    std::vector<uint8_t> tag(cipher + cipherLen, cipher + cipherLen + kTagLen);
    std::string clear(cipherLen, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(clear.data()), &len, cipher,
                                static_cast<int>(cipherLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(clear.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return Error{"data does not unprotect"};
    return clear;
  }

 private:
  std::optional<std::vector<uint8_t>> masterKey() {
    std::lock_guard lock(mu_);
    if (!key_) {
      // A key file that already exists wins, so values protected without a keyring stay readable
      // when a keyring appears later.
      std::error_code ec;
      if (!std::filesystem::exists(dataDir_ / kKeyFileName, ec)) key_ = keyFromKeyring();
      if (!key_) key_ = keyFromFile(dataDir_);
    }
    return key_;
  }

  std::filesystem::path dataDir_;
  std::mutex mu_;
  std::optional<std::vector<uint8_t>> key_;
};

}  // namespace

std::shared_ptr<DataProtector> makeDataProtector(const std::filesystem::path& dataDir) {
  return std::make_shared<AesGcmProtector>(dataDir);
}

std::string revealStored(DataProtector& protector, const std::string& stored) {
  if (stored.empty()) return stored;
  auto clear = protector.unprotect(stored);
  return clear.ok() ? *clear : stored;
}

}  // namespace velmor::platform
