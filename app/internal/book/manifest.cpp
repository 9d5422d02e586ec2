/*
 * Writes the archive manifest by hand, key by key, so that key order and spacing are fixed; this
 * matters because the compact form with an emptied nonce is the authenticated data. Reading goes
 * through parseJson and the field reader, with the argon2 block checked for unsigned ranges.
 * checkArgon2Bounds is separate from decodeManifest, so a caller must run it before deriving a key
 * from decoded parameters.
 */
#include "app/internal/book/manifest.h"

#include <limits>

#include "app/internal/book/json_text.h"
#include "common/json_fields.h"

namespace velmor::book {
namespace {

using nlohmann::json;

constexpr uint32_t kMaxMemoryKib = 1024 * 1024;
constexpr uint32_t kMaxIterations = 10;
constexpr uint32_t kMaxParallelism = 16;

// A JSON object written key by key, compact or with two spaces per level.
class ObjectWriter {
 public:
  // The opening brace is written at construction, so a nested writer must be created right after
  // the parent's key() and closed before the parent writes again.
  ObjectWriter(std::string& out, Layout layout, int depth) : out_(out), layout_(layout), depth_(depth) {
    out_ += '{';
  }
  void key(std::string_view k) {
    // The comma goes before every key but the first; first_ also tells close() whether the object
    // is empty, so an empty object is written as {} with no inner line break.
    if (!first_) out_ += ',';
    first_ = false;
    newline(depth_ + 1);
    appendQuoted(out_, k);
    out_ += layout_ == Layout::kIndented ? ": " : ":";
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    appendQuoted(out_, v);
  }
  void number(std::string_view k, int64_t v) {
    key(k);
    out_ += std::to_string(v);
  }
  void close() {
    // When indented, keys sit at (depth + 1) * 2 spaces and the closing brace at depth * 2, e.g.
    // the argon2 block's keys at four spaces and its brace at two.
    if (!first_) newline(depth_);
    out_ += '}';
  }

 private:
  void newline(int depth) {
    if (layout_ != Layout::kIndented) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  const Layout layout_;
  const int depth_;
  bool first_ = true;
};

// An absent or null key leaves out unchanged. Negative and fractional numbers are not unsigned and
// are refused, as is a value too large for T: parallelism 300 fails with "unsigned 8-bit integer".
template <class T>
Status readUnsigned(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<T>::max()) {
    return Error{std::string("json: cannot read ") + key + " as an unsigned " +
                 std::to_string(std::numeric_limits<T>::digits) + "-bit integer"};
  }
  out = static_cast<T>(it->get<uint64_t>());
  return {};
}

Status decodeArgon2(const json& obj, Argon2Params& p) {
  // Resets to zeros, not to the struct defaults, so a missing block or key reads as 0, which
  // checkArgon2Bounds would refuse for iterations and parallelism.
  p = Argon2Params{0, 0, 0, {}};
  if (obj.is_null()) return {};
  if (!obj.is_object()) return Error{"json: cannot read argon2 as object"};
  if (auto st = readUnsigned(obj, "memory_kib", p.memoryKib); !st) return st;
  if (auto st = readUnsigned(obj, "iterations", p.iterations); !st) return st;
  if (auto st = readUnsigned(obj, "parallelism", p.parallelism); !st) return st;
  velmor::json::FieldReader r(obj);
  r.text("salt_b64", p.saltB64);
  if (!r.ok()) return Error{r.error()};
  return {};
}

}  // namespace

Result<std::string> encodeManifest(const Manifest& m, Layout layout) {
  const std::string exported = formatRfc3339(m.exportedAt);
  if (exported.empty()) return Error{"exported_at: year outside 0 to 9999"};
  std::string out;
  ObjectWriter w(out, layout, 0);
  w.text("format", m.format);
  w.number("version", m.version);
  w.text("kdf", m.kdf);
  w.key("argon2");
  {
    ObjectWriter a(out, layout, 1);
    a.number("memory_kib", m.argon2.memoryKib);
    a.number("iterations", m.argon2.iterations);
    a.number("parallelism", m.argon2.parallelism);
    a.text("salt_b64", m.argon2.saltB64);
    a.close();
  }
  w.text("cipher", m.cipher);
  w.text("nonce_b64", m.nonceB64);
  w.text("exported_at", exported);
  w.text("source_device_id", m.sourceDeviceId);
  w.close();
  return out;
}

Result<std::string> authenticatedData(Manifest m) {
  // The nonce is emptied, not removed, so the key is still written as "nonce_b64":"" in its usual
  // place.
  m.nonceB64.clear();
  return encodeManifest(m, Layout::kCompact);
}

Result<Manifest> decodeManifest(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  const json& j = *parsed;
  Manifest m;
  velmor::json::FieldReader r(j);
  r.text("format", m.format);
  r.integer("version", m.version);
  r.text("kdf", m.kdf);
  r.text("cipher", m.cipher);
  r.text("nonce_b64", m.nonceB64);
  r.text("source_device_id", m.sourceDeviceId);
  if (!r.ok()) return Error{r.error()};
  auto argon2 = j.find("argon2");
  // A missing argon2 key is passed on as null, which decodeArgon2 turns into all-zero parameters.
  if (auto st = decodeArgon2(argon2 == j.end() ? json() : *argon2, m.argon2); !st) return st.error();
  if (auto it = j.find("exported_at"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Error{"json: cannot read exported_at as string"};
    auto t = parseRfc3339(it->get_ref<const std::string&>());
    if (!t)
      return Error{"exported_at: not an RFC 3339 time: " + jsonQuoted(it->get_ref<const std::string&>())};
    m.exportedAt = *t;
  }
  return m;
}

Status checkArgon2Bounds(const Argon2Params& p) {
  const auto refuse = [](const std::string& what) { return Error{"argon2 parameters refused: " + what}; };
  if (p.memoryKib > kMaxMemoryKib) {
    return refuse("memory_kib " + std::to_string(p.memoryKib) + " is more than " +
                  std::to_string(kMaxMemoryKib));
  }
  if (p.iterations < 1 || p.iterations > kMaxIterations) {
    return refuse("iterations " + std::to_string(p.iterations) + " is not between 1 and " +
                  std::to_string(kMaxIterations));
  }
  if (p.parallelism < 1 || p.parallelism > kMaxParallelism) {
    return refuse("parallelism " + std::to_string(p.parallelism) + " is not between 1 and " +
                  std::to_string(kMaxParallelism));
  }
  // The per-lane minimum is checked last, after parallelism is known to be 1 to 16; e.g. 4 lanes
  // need at least 32 KiB, so memory_kib 16 is refused.
  if (p.memoryKib < 8u * p.parallelism) {
    return refuse("memory_kib " + std::to_string(p.memoryKib) + " is less than 8 per lane");
  }
  return {};
}

}  // namespace velmor::book
