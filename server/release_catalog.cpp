/*
 * Validates the operator's release list and serves the newest entry for an os/arch pair. load
 * reads the file once at start and returns any error. latest takes the same mutex and calls
 * reloadIfChangedLocked, which rereads the file only when its modification time or size differs
 * from the last recorded attempt. A failed reload keeps the previous list. versionOrder folds a
 * dotted version into one number so entries can be compared.
 */
#include "server/release_catalog.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/log.h"

namespace velmor::server {
namespace {

bool isLowerHex64(std::string_view s) {
  // Only the exact 64-character lowercase form passes, so an uppercase digest is rejected rather
  // than normalised.
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

long long versionOrder(std::string_view version) {
  long long parts[3] = {0, 0, 0};
  std::string text(version);
  // sscanf reads "%d.%d.%d" exactly as the program does, stopping at the first part that does not parse.
  std::sscanf(text.c_str(), "%lld.%lld.%lld", &parts[0], &parts[1], &parts[2]);
  // Each part weighs 1000 times the next, so "0.42.0" gives 42000 and "1.2.3" gives 1002003. A
  // part that does not parse stays 0, so "1.x.3" gives 1000000.
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

Result<std::vector<ReleaseInfo>> parseReleases(std::string_view text) {
  // The non-throwing parse turns malformed JSON into a discarded value, so bad text becomes an
  // Error rather than an exception.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return Error{"release file: expected a JSON array of releases"};
  std::vector<ReleaseInfo> out;
  for (size_t i = 0; i < j.size(); ++i) {
    const auto& e = j[i];
    const std::string where = "release file: entry " + std::to_string(i);
    if (!e.is_object()) return Error{where + " is not an object"};
    ReleaseInfo r;
    for (auto [key, field] : {std::pair{"os", &r.os},
                              {"arch", &r.arch},
                              {"version", &r.version},
                              {"url", &r.url},
                              {"sha256", &r.sha256},
                              {"signature", &r.signature}}) {
      auto it = e.find(key);
      // A present but empty field is rejected like a missing one.
      if (it == e.end() || !it->is_string() || it->get<std::string>().empty()) {
        return Error{where + ": " + key + " must be a non-empty string"};
      }
      *field = it->get<std::string>();
    }
    if (!isLowerHex64(r.sha256)) return Error{where + ": sha256 must be 64 lowercase hexadecimal characters"};
    // Only the scheme prefix is checked here.
    if (!r.url.starts_with("https://") && !r.url.starts_with("http://")) {
      return Error{where + ": url must be an absolute http(s) URL"};
    }
    out.push_back(std::move(r));
  }
  return out;
}

Status ReleaseCatalog::load() {
  // With no file configured, load succeeds and latest returns nothing.
  if (file_.empty()) return {};
  std::lock_guard lock(mu_);
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(file_, ec);
  const auto size = std::filesystem::file_size(file_, ec);
  auto text = files::read(file_);
  if (!text) return wrap("read release file", text.error());
  auto parsed = parseReleases(*text);
  if (!parsed) return parsed.error();
  releases_ = std::move(*parsed);
  // Recorded only after a successful parse, so the first later request compares against a file
  // that loaded.
  loadedMtime_ = mtime;
  loadedSize_ = size;
  return {};
}

void ReleaseCatalog::reloadIfChangedLocked() {
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) {
    log::warn("release file unreadable", {{"path", file_.string()}, {"err", ec.message()}});
    return;
  }
  const auto size = std::filesystem::file_size(file_, ec);
  // The file counts as unchanged only when both values match.
  if (mtime == loadedMtime_ && size == loadedSize_) return;
  auto text = files::read(file_);
  auto parsed = text ? parseReleases(*text) : Result<std::vector<ReleaseInfo>>(text.error());
  // Remember the failed version too, so a broken file is reported once and not on every request.
  loadedMtime_ = mtime;
  loadedSize_ = size;
  if (!parsed) {
    log::warn("release file not reloaded", {{"path", file_.string()}, {"err", parsed.errorText()}});
    return;
  }
  releases_ = std::move(*parsed);
  log::info("release file reloaded", {{"path", file_.string()}, {"releases", releases_.size()}});
}

std::optional<ReleaseInfo> ReleaseCatalog::latest(std::string_view os, std::string_view arch) {
  if (file_.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  reloadIfChangedLocked();
  const ReleaseInfo* best = nullptr;
  for (const auto& r : releases_) {
    if (r.os != os || r.arch != arch) continue;
    // On a tie the entry listed first is kept, because only a strictly higher order replaces best.
    if (best == nullptr || versionOrder(r.version) > versionOrder(best->version)) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace velmor::server
