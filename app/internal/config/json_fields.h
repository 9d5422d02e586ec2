// Reading JSON objects the way the configuration files are read: keys matched without regard to
// letter case (an exact match wins), unknown keys ignored, absent or null keys keep their default,
// and a value of the wrong type makes the whole record unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::config {

class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& obj);

  void boolean(std::string_view key, bool& out);
  void integer(std::string_view key, int64_t& out);
  void text(std::string_view key, std::string& out);
  void textList(std::string_view key, std::vector<std::string>& out);

  bool ok() const { return err_.empty(); }
  const std::string& error() const { return err_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  void fail(std::string_view key, const char* want);

  const nlohmann::json& obj_;
  std::string err_;
};

}  // namespace velmor::config
