// The one value-or-error type of the code base. An error is the message text
// the system shows to its clients; nothing else crosses a module boundary.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qav {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// Wraps a cause under a fixed prefix: "prefix: cause".
inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string m(prefix);
  m += ": ";
  m += cause.message;
  return Error{std::move(m)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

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
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Ok {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(Error error) : err_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  const std::string& message() const { return err_.message; }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qav
