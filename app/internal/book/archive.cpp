/*
 * Builds and opens the encrypted book archive. writeEncrypted fills a manifest, derives the key
 * and seals the book with the manifest's bytes as authenticated data. It then stores the nonce in
 * the manifest and zips both entries. decryptArchive reverses this after readArchive has checked
 * everything that needs no key. previewEncrypted decrypts the whole book just to count it, so it
 * needs the password too.
 */
#include "app/internal/book/archive.h"

#include "app/internal/book/json_text.h"
#include "app/internal/book/zip_entries.h"
#include "common/encoding.h"

namespace velmor::book {

Result<std::string> writeEncrypted(std::string_view password, BookExport doc, const Argon2Params& params) {
  doc.format = std::string(kBookFormat);
  const std::string payload = encodeBook(doc, -1);

  auto salt = newSalt();
  if (!salt) return wrap("generate salt", salt.error());
  // The nonce field stays empty until seal has drawn one.
  Manifest m{std::string(kArchiveFormat),
             kArchiveVersion,
             "argon2id",
             Argon2Params{params.memoryKib, params.iterations, params.parallelism, base64Encode(*salt)},
             "aes-256-gcm",
             "",
             doc.exportedAt,
             doc.sourceDeviceId};
  auto key = deriveKey(password, *salt, m.argon2);
  if (!key) return wrap("derive key", key.error());
  // Taken while nonceB64 is still empty, but decryptArchive takes it from the stored manifest with
  // the nonce filled in. authenticatedData must give the same bytes whatever nonceB64 holds, or no
  // written archive would open.
  auto aad = authenticatedData(m);
  if (!aad) return wrap("marshal manifest for aad", aad.error());
  auto sealed = seal(payload, *aad, *key);
  if (!sealed) return wrap("encrypt payload", sealed.error());
  m.nonceB64 = base64Encode(sealed->nonce);
  auto manifest = encodeManifest(m, Layout::kIndented);
  if (!manifest) return wrap("marshal manifest", manifest.error());
  return writeZip({{std::string(kManifestEntry), "manifest", *manifest},
                   {std::string(kPayloadEntry), "payload", sealed->data}});
}

Result<OpenedArchive> readArchive(std::string_view bytes) {
  auto entries = readZip(bytes);
  if (!entries) return entries.error();
  std::string manifestText;
  OpenedArchive out;
  // A name met twice: the later entry wins.
  for (auto& e : *entries) {
    if (e.name == kManifestEntry) manifestText = std::move(e.data);
    if (e.name == kPayloadEntry) out.payload = std::move(e.data);
  }
  // An entry that is present but empty counts as missing.
  if (manifestText.empty()) return Error{"manifest.json not found in archive"};
  if (out.payload.empty()) return Error{"payload.bin not found in archive"};
  auto m = decodeManifest(manifestText);
  if (!m) return wrap("parse manifest", m.error());
  if (m->format != kArchiveFormat) return Error{"unexpected format " + jsonQuoted(m->format)};
  if (m->version != kArchiveVersion) return Error{"unsupported version " + std::to_string(m->version)};
  // Before any key is derived: the parameters decide how much memory and time that takes.
  if (auto st = checkArgon2Bounds(m->argon2); !st) return st.error();
  out.manifest = std::move(*m);
  return out;
}

Result<BookExport> decryptArchive(std::string_view bytes, std::string_view password) {
  auto opened = readArchive(bytes);
  if (!opened) return opened.error();
  const Manifest& m = opened->manifest;
  auto salt = base64Decode(m.argon2.saltB64);
  if (!salt) return Error{"decode salt: illegal base64 data"};
  auto nonce = base64Decode(m.nonceB64);
  if (!nonce) return Error{"decode nonce: illegal base64 data"};
  // Uses the manifest's own parameters, already held within bounds by readArchive.
  auto key = deriveKey(password, *salt, m.argon2);
  if (!key) return wrap("derive key", key.error());
  auto aad = authenticatedData(m);
  if (!aad) return wrap("marshal aad", aad.error());
  auto plain = unseal(opened->payload, *aad, *nonce, *key);
  // A failure to open the seal gets this one prefix, whether the password was wrong or bytes were
  // changed.
  if (!plain) return wrap("wrong password or corrupted file", plain.error());
  auto doc = decodeBook(*plain);
  if (!doc) return wrap("parse decrypted payload", doc.error());
  return doc;
}

Result<Preview> previewEncrypted(std::string_view bytes, std::string_view password) {
  auto doc = decryptArchive(bytes, password);
  if (!doc) return doc.error();
  // Groups and contacts are counted only after the full payload has been decrypted and parsed.
  return Preview{static_cast<int64_t>(doc->groups.size()), static_cast<int64_t>(doc->contacts.size())};
}

}  // namespace velmor::book
