#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "app/platform/data_protector.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/random.h"

namespace velmor::platform {
namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr uint8_t kFormatVersion = 1;
constexpr const char* kKeyFileName = ".protection-key";
constexpr const char* kKeyringMarkerName = ".protection-keyring";

using Key = std::vector<uint8_t>;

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

std::optional<Key> parseKey(std::string_view hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' '))
    hex.remove_suffix(1);
  auto key = hexDecode(hex);
  if (!key || key->size() != kKeyLen) return std::nullopt;
  return key;
}

std::string gerrorText(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// Why the keyring is not asked here, or empty when it is. Without a session bus libsecret may try to
// spawn one.
std::string keyringUnavailable() {
  const char* mode = std::getenv("VELMOR_KEYRING");
  if (mode && std::string_view(mode) == "file") return "VELMOR_KEYRING is \"file\"";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return "no session bus";
  return {};
}

// The key of an existing key file; nullopt when there is none. A file that is there but cannot be
// read, or does not hold a key, is an error: replacing it would lose everything sealed under it.
Result<std::optional<Key>> readKeyFile(const std::filesystem::path& path) {
  bool notFound = false;
  auto text = files::read(path, &notFound);
  if (!text) {
    if (notFound) return std::optional<Key>();
    return text.error();
  }
  auto key = parseKey(*text);
  if (!key) return Error{path.string() + " does not hold a 256-bit hex key"};
  return std::optional<Key>(std::move(*key));
}

Result<Key> createKeyFile(const std::filesystem::path& dataDir) {
  if (auto st = files::mkdirPrivate(dataDir); !st) return st.error();
  auto fresh = randomBytes(kKeyLen);
  if (!fresh) return fresh.error();
  // Written aside and linked into place: link() never replaces a file, so a key that another
  // process created meanwhile stays, and no reader ever sees half a key.
  const auto path = dataDir / kKeyFileName;
  std::string aside = (dataDir / (std::string(kKeyFileName) + ".XXXXXX")).string();
  const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
  if (fd < 0) return Error{files::errnoText("create", aside, errno)};
  ::close(fd);
  auto written = files::writePrivate(aside, hexEncode(*fresh));
  const int linked = written ? ::link(aside.c_str(), path.c_str()) : 0;
  const int err = errno;
  ::unlink(aside.c_str());
  if (!written) return written.error();
  if (linked == 0) return std::move(fresh).value();
  if (err != EEXIST) return Error{files::errnoText("link", path, err)};
  auto existing = readKeyFile(path);
  if (!existing) return existing.error();
  if (!*existing) return Error{path.string() + " vanished while it was being created"};
  return std::move(**existing);
}

// The keyring's key; nullopt only for a clean "no such item". A lookup that fails says nothing
// about whether the key exists, so it must not lead to a new one.
Result<std::optional<Key>> lookupKeyring() {
  GError* err = nullptr;
  gchar* stored =
      secret_password_lookup_sync(keyringSchema(), nullptr, &err, "purpose", "data-protection", nullptr);
  if (err) return Error{"keyring lookup: " + gerrorText(err)};
  if (!stored) {
    // A lookup that could not unlock the item (no one to answer the unlock prompt) also comes back
    // empty; a search that leaves locked items locked still lists them.
    GList* items = secret_password_search_sync(keyringSchema(), SECRET_SEARCH_ALL, nullptr, &err, "purpose",
                                               "data-protection", nullptr);
    if (err) return Error{"keyring search: " + gerrorText(err)};
    const bool present = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (present) return Error{"the keyring holds the key but did not give it (is the keyring locked?)"};
    return std::optional<Key>();
  }
  auto key = parseKey(stored);
  secret_password_free(stored);
  if (!key) return Error{"the keyring item does not hold a 256-bit hex key"};
  return std::optional<Key>(std::move(*key));
}

Result<Key> createKeyringKey() {
  auto fresh = randomBytes(kKeyLen);
  if (!fresh) return fresh.error();
  const std::string hex = hexEncode(*fresh);
  GError* err = nullptr;
  if (!secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                  "VelmorAI Remote Desktop data key", hex.c_str(), nullptr, &err, "purpose",
                                  "data-protection", nullptr)) {
    return Error{"keyring store: " + gerrorText(err)};
  }
  return std::move(fresh).value();
}

Result<Key> loadKey(const std::filesystem::path& dataDir) {
  // A key file that already exists wins, so values protected without a keyring stay readable when a
  // keyring appears later.
  auto fromFile = readKeyFile(dataDir / kKeyFileName);
  if (!fromFile) return fromFile.error();
  if (*fromFile) return std::move(**fromFile);

  const auto marker = dataDir / kKeyringMarkerName;
  bool noMarker = false;
  (void)files::read(marker, &noMarker);
  const std::string unavailable = keyringUnavailable();
  if (!unavailable.empty()) {
    // A key file made now could not read what the keyring's key sealed, and would win from then on.
    if (!noMarker) {
      return Error{"this folder's key is in the desktop keyring, which is not asked here (" + unavailable +
                   "); start in the desktop session, or remove " + marker.string() +
                   " to give up what it protected"};
    }
    return createKeyFile(dataDir);
  }

  auto found = lookupKeyring();
  if (!found) return found.error();
  Key key;
  if (*found) {
    key = std::move(**found);
  } else {
    // Also where the marker says the keyring held a key before and the item was removed since: what
    // that key sealed then fails to unprotect, loudly, and nothing that exists is replaced.
    auto created = createKeyringKey();
    if (!created) return created.error();
    key = std::move(*created);
  }
  if (noMarker) {
    if (auto st = files::mkdirPrivate(dataDir); !st) return st.error();
    if (auto st = files::writePrivate(marker,
                                      "The data protection key of this folder is in the desktop keyring.\n");
        !st) {
      return st.error();
    }
  }
  return key;
}

class AesGcmProtector final : public DataProtector {
 public:
  explicit AesGcmProtector(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

  Result<std::string> protect(std::string_view clear) override {
    auto key = masterKey();
    if (!key) return wrap("data protection key", key.error());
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

  bool isProtected(std::string_view stored) const override { return sealedBlob(stored).has_value(); }

  Result<std::string> unprotect(std::string_view stored) override {
    auto blob = sealedBlob(stored);
    if (!blob) return Error{"not protected data"};
    auto key = masterKey();
    if (!key) return wrap("data protection key", key.error());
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
    // GCM cannot tell a wrong key from altered bytes.
    if (!ok) return Error{"does not unprotect with this user's key (sealed under another key, or altered)"};
    return clear;
  }

 private:
  static std::optional<std::vector<uint8_t>> sealedBlob(std::string_view stored) {
    auto blob = base64Decode(stored);
    if (!blob || blob->size() < 1 + kNonceLen + kTagLen || (*blob)[0] != kFormatVersion) return std::nullopt;
    return blob;
  }

  // Only a key that was had is kept: a keyring that failed may answer at the next call.
  Result<Key> masterKey() {
    std::lock_guard lock(mu_);
    if (key_) return *key_;
    auto key = loadKey(dataDir_);
    if (key) key_ = *key;
    return key;
  }

  std::filesystem::path dataDir_;
  std::mutex mu_;
  std::optional<Key> key_;
};

}  // namespace

std::shared_ptr<DataProtector> makeDataProtector(const std::filesystem::path& dataDir) {
  return std::make_shared<AesGcmProtector>(dataDir);
}

}  // namespace velmor::platform
