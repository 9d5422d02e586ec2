/*
 * Builds an AiConfig from settings fetched through the caller's lookup, starting from the struct's
 * defaults and overwriting only the settings the lookup returns. Each value is checked as it is
 * read. The first bad value ends the read with an error naming its variable, and the settings
 * after it are not looked up.
 */
#include "server/ai/ai_config.h"

#include <charconv>

namespace velmor::server::ai {
namespace {

// Accepts only text that from_chars consumes whole, so "12a", "", " 5", "+5" and values beyond
// int64 give nullopt, while "-5" parses to -5.
std::optional<int64_t> parseInteger(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Range is inclusive: with max 3600, "1" and "3600" pass but "0", "3601" or "1.5" give an error,
// and `out` keeps its default.
Status readSeconds(const char* name, const std::string& text, int64_t max, std::chrono::seconds& out) {
  auto n = parseInteger(text);
  if (!n || *n < 1 || *n > max) {
    return Error{std::string(name) + ": expected whole seconds from 1 to " + std::to_string(max) +
                 ", got \"" + text + "\""};
  }
  out = std::chrono::seconds(*n);
  return {};
}

}  // namespace

Result<AiConfig> readAiConfig(const std::function<std::optional<std::string>(const char* name)>& env) {
  AiConfig c;
  if (auto v = env("AI_UPSTREAM_URL")) {
    if (!v->starts_with("http://") && !v->starts_with("https://")) {
      return Error{"AI_UPSTREAM_URL: expected an http:// or https:// URL, got \"" + *v + "\""};
    }
    while (v->ends_with('/')) v->pop_back();
    c.upstreamUrl = *v;
  }
  if (auto v = env("AI_API_KEY")) c.apiKey = *v;
  if (auto v = env("AI_MODEL")) c.model = *v;
  if (auto v = env("AI_VISION")) {
    if (*v != "0" && *v != "1") return Error{"AI_VISION: expected 0 or 1, got \"" + *v + "\""};
    c.vision = *v == "1";
  }
  if (auto v = env("AI_CREDITS")) {
    if (*v != "unlimited" && *v != "metered") {
      return Error{"AI_CREDITS: expected unlimited or metered, got \"" + *v + "\""};
    }
    c.unlimited = *v == "unlimited";
  }
  if (auto v = env("AI_FREE_CREDITS")) {
    auto n = parseInteger(*v);
    // Unlike the other numbers, zero is accepted here.
    if (!n || *n < 0) return Error{"AI_FREE_CREDITS: expected a whole number of tokens, got \"" + *v + "\""};
    c.freeCredits = *n;
  }
  if (auto v = env("AI_UPSTREAM_TIMEOUT")) {
    if (auto st = readSeconds("AI_UPSTREAM_TIMEOUT", *v, 3600, c.timeout); !st) return st.error();
  }
  if (auto v = env("AI_UPSTREAM_IDLE")) {
    if (auto st = readSeconds("AI_UPSTREAM_IDLE", *v, 3600, c.idle); !st) return st.error();
  }
  if (auto v = env("AI_MAX_STREAMS")) {
    auto n = parseInteger(*v);
    // Bounded to 1..256, so the cast to size_t never sees a negative value.
    if (!n || *n < 1 || *n > 256) return Error{"AI_MAX_STREAMS: expected 1 to 256, got \"" + *v + "\""};
    c.maxStreams = static_cast<size_t>(*n);
  }
  if (auto v = env("VELMOR_ADMIN_TOKEN")) c.adminToken = *v;
  if (auto v = env("AI_TOPUP_URL")) {
    if (!v->starts_with("http://") && !v->starts_with("https://")) {
      return Error{"AI_TOPUP_URL: expected an http:// or https:// URL, got \"" + *v + "\""};
    }
    c.topupUrl = *v;
  }
  return c;
}

}  // namespace velmor::server::ai
