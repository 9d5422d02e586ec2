/*
 * Implements typed argument access and the table from name to handler. Every Args accessor goes
 * through at(), which throws ArgumentError naming the 1-based position of the argument.
 * Catalogue::call catches that and any other std::exception, so every failure reaches the caller
 * as a rejection prefixed with the operation name.
 */
#include "app/bridge/catalogue.h"

#include <cmath>

#include "common/log.h"

namespace velmor::bridge {

const nlohmann::json& Args::at(size_t i) const {
  if (!a_.is_array() || i >= a_.size())
    throw ArgumentError("argument " + std::to_string(i + 1) + " is missing");
  return a_[i];
}

std::string Args::text(size_t i) const {
  const auto& v = at(i);
  if (!v.is_string()) throw ArgumentError("argument " + std::to_string(i + 1) + " must be a string");
  return v.get<std::string>();
}

int64_t Args::integer(size_t i) const {
  const auto& v = at(i);
  if (v.is_number_integer()) return v.get<int64_t>();
  // JavaScript has one number type; accept integral floats such as 2.0. Only those within int64's
  // range convert: converting 1e300 (or NaN) is undefined behaviour, not an error.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Example: 2.0 passes and gives 2; 2.5 fails the trunc test; 1e300 fails the range test; NaN
    // fails every comparison. Each failure falls through to the throw.
    if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) return static_cast<int64_t>(d);
  }
  throw ArgumentError("argument " + std::to_string(i + 1) + " must be an integer");
}

bool Args::boolean(size_t i) const {
  const auto& v = at(i);
  if (!v.is_boolean()) throw ArgumentError("argument " + std::to_string(i + 1) + " must be a boolean");
  return v.get<bool>();
}

const nlohmann::json& Args::object(size_t i) const {
  const auto& v = at(i);
  if (!v.is_object()) throw ArgumentError("argument " + std::to_string(i + 1) + " must be an object");
  return v;
}

const nlohmann::json& Args::any(size_t i) const {
  return at(i);
}

std::vector<std::string> Args::textList(size_t i) const {
  const auto& v = at(i);
  // null reads as an empty list, so a page may send null when it has no items.
  if (v.is_null()) return {};
  if (!v.is_array()) throw ArgumentError("argument " + std::to_string(i + 1) + " must be a list of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string())
      throw ArgumentError("argument " + std::to_string(i + 1) + " must be a list of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

void Catalogue::add(std::string name, Handler handler, CallOrder order) {
  // Adding the same name again replaces both its handler and its order.
  orders_[name] = order;
  handlers_[std::move(name)] = std::move(handler);
}

CallOrder Catalogue::orderOf(const std::string& name) const {
  auto it = orders_.find(name);
  // A name that was never added runs in any order.
  return it == orders_.end() ? CallOrder::kAny : it->second;
}

std::vector<std::string> Catalogue::names() const {
  std::vector<std::string> out;
  // std::map keeps its keys sorted, so the names come out in alphabetical order.
  for (const auto& [name, _] : handlers_) out.push_back(name);
  return out;
}

Result<nlohmann::json> Catalogue::call(const std::string& name, const nlohmann::json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return Error{"unknown operation: " + name};
  // This is checked here because at() would throw for every index of a non-array, which gives a
  // less useful rejection.
  if (!args.is_array()) return Error{"arguments must be an array"};
  try {
    return it->second(Args(args));
  } catch (const ArgumentError& e) {
    // Argument errors come from the caller, so only other exceptions are logged.
    return Error{name + ": " + e.what()};
  } catch (const std::exception& e) {
    log::error("bridge call failed", {{"op", name}, {"err", e.what()}});
    return Error{name + ": " + e.what()};
  }
}

}  // namespace velmor::bridge
