// Shared by the updater's tests: a release key that signs the way a publisher does (OpenSSL
// Ed25519 over the 32 SHA-256 bytes), the package bytes, and a loopback host for packages.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/internal/updater/release_check.h"
#include "common/encoding.h"
#include "tests/support/http_responder.h"

namespace velmor::test {

inline std::vector<uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

inline std::string sha256Hex(std::string_view bytes) {
  std::array<uint8_t, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return hexEncode(d);
}

inline std::string sha256Raw(std::string_view bytes) {
  std::string d(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(d.data()));
  return d;
}

// Standard Base64 with padding, and its URL-safe form without padding.
inline std::string base64Std(std::string_view raw) {
  return base64Encode(raw);
}
inline std::string base64Url(std::string_view raw) {
  std::string s = base64Encode(raw);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

class ReleaseKey {
 public:
  // A key from a fixed seed, so a failure can be replayed.
  explicit ReleaseKey(uint8_t seedByte) {
    seed_.fill(seedByte);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size());
    size_t len = 32;
    std::array<uint8_t, 32> pub{};
    EVP_PKEY_get_raw_public_key(key_, pub.data(), &len);
    publicHex_ = hexEncode(pub);
  }
  ~ReleaseKey() { EVP_PKEY_free(key_); }
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  const std::string& publicHex() const { return publicHex_; }
  std::string seedHex() const { return hexEncode(seed_); }

  // Plain Ed25519 over `message`; the raw 64 bytes.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
  }

  // The release as a publisher describes it: digest of the package, signature over the digest.
  updater::ReleaseInfo describe(const std::string& version, const std::string& url,
                                std::string_view package) const {
    return {version, url, sha256Hex(package), base64Url(sign(sha256Raw(package)))};
  }

 private:
  std::array<uint8_t, 32> seed_{};
  EVP_PKEY* key_ = nullptr;
  std::string publicHex_;
};

// Serves packages by path on loopback; anything else is a 404.
class PackageHost {
 public:
  PackageHost()
      : http_([this](const RecordedRequest& r) {
          std::lock_guard lock(mu_);
          auto it = files_.find(r.target);
          if (it == files_.end()) return Reply{404, "not found", "text/plain"};
          return Reply{200, it->second, "application/vnd.debian.binary-package"};
        }) {}
  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(bytes);
  }
  std::string url(const std::string& path) const { return http_.url() + path; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  HttpResponder http_;
};

// A package-like payload: enough bytes to cross several reads, not all alike.
inline std::string samplePackage(size_t size = 300 * 1024, uint32_t seed = 7) {
  std::string s(size, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> folderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmor::test
