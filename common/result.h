// Errors cross component boundaries as values carrying the user-visible text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmor {

struct Error {
  std::string text;
};

// Prefixes a cause with the step that failed: wrap("save identity", e) -> "save identity: <cause>".
inline Error wrap(std::string_view step, const Error& cause) {
  return Error{std::string(step) + ": " + cause.text};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& errorText() const { return error().text; }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that only reports success or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  static Status success() { return {}; }

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }
  const std::string& errorText() const { return err_->text; }

 private:
  std::optional<Error> err_;
};

}  // namespace velmor
