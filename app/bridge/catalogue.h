// The one table from operation name to handler shared by every bridge transport. A handler takes
// the JSON array of positional arguments and answers a JSON result or a rejection text.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::bridge {

// Thrown by `Args` when an argument is missing or of the wrong JSON type; the catalogue turns it
// into the call's rejection text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to positional arguments.
class Args {
 public:
  explicit Args(const nlohmann::json& array) : a_(array) {}
  size_t size() const { return a_.is_array() ? a_.size() : 0; }
  std::string text(size_t i) const;
  int64_t integer(size_t i) const;
  bool boolean(size_t i) const;
  const nlohmann::json& object(size_t i) const;
  const nlohmann::json& any(size_t i) const;
  std::vector<std::string> textList(size_t i) const;

 private:
  const nlohmann::json& at(size_t i) const;
  const nlohmann::json& a_;
};

using Handler = std::function<Result<nlohmann::json>(const Args&)>;

// How the transports run an operation's calls. Most run side by side; an operation whose calls
// must take effect in the order the page made them (input: a button's press before its release)
// runs them one after the other.
enum class CallOrder { kAny, kInOrder };

class Catalogue {
 public:
  void add(std::string name, Handler handler, CallOrder order = CallOrder::kAny);
  CallOrder orderOf(const std::string& name) const;
  bool has(const std::string& name) const { return handlers_.contains(name); }
  std::vector<std::string> names() const;
  // Never throws: an unknown operation, bad arguments or a failing handler all give a rejection.
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, CallOrder, std::less<>> orders_;
};

// Adapters for handlers whose operation returns only an error.
inline Result<nlohmann::json> toResult(const Status& st) {
  if (!st) return st.error();
  return nlohmann::json(nullptr);
}

}  // namespace velmor::bridge
