// The one value-or-error type of the code base. An error is the message text
// the system shows to its clients and a code that says what kind of failure
// it is, so that callers decide on the code and never on the text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qav {

enum class ErrorCode {
  unspecified,  // nothing more is known than the text
  invalid,      // the input breaks a rule (arguments, names, sizes)
  notFound,     // what was named does not exist
  denied,       // permission or policy refuses it
  conflict,     // the current state does not allow it (exists already, busy)
  unavailable,  // a service or resource needed for it cannot be reached
  internal,     // a fault of the agent or its platform
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::unspecified;
};

inline Error fail(std::string message, ErrorCode code = ErrorCode::unspecified) {
  return Error{std::move(message), code};
}

// Wraps a cause under a fixed prefix: "prefix: cause". The cause's code is
// kept unless the wrapper names its own.
inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string m(prefix);
  m += ": ";
  m += cause.message;
  return Error{std::move(m), cause.code};
}

inline Error wrap(std::string_view prefix, const Error& cause, ErrorCode code) {
  Error e = wrap(prefix, cause);
  e.code = code;
  return e;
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
  ErrorCode code() const { return error().code; }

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
  ErrorCode code() const { return err_.code; }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qav
