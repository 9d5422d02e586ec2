// Reading JSON records field by field: unknown keys ignored, absent or null keys keep their
// default, and a value of the wrong type makes the whole record unreadable (the first such key is
// reported). Keys match exactly, or, for the configuration files, without regard to letter case
// with an exact match winning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::json {

enum class KeyMatch { kExact, kFoldCase };

class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& obj, KeyMatch match = KeyMatch::kExact);

  void boolean(std::string_view key, bool& out);
  void integer(std::string_view key, int64_t& out);
  void text(std::string_view key, std::string& out);
  void textList(std::string_view key, std::vector<std::string>& out);

  bool ok() const { return err_.empty(); }
  // "json: not an object" or "json: cannot read <key> as <type>".
  const std::string& error() const { return err_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  void fail(std::string_view key, const char* want);

  const nlohmann::json& obj_;
  const KeyMatch match_;
  std::string err_;
};

}  // namespace velmor::json
