/*
 * Holds either a T (variant index 0) or an Error (index 1); the accessors go through std::get, so
 * calling value() on an error, or error() on a value, throws std::bad_variant_access. Result<void>
 * keeps only a failure flag and the message, and a default-constructed one is success. TRY and
 * TRY_VOID return the moved-out Error early, so the enclosing function's return type must be
 * constructible from Error.
 */
#pragma once
// A value or one error sentence meant for the person. Every module's public
// functions return this instead of throwing.
#include <string>
#include <utility>
#include <variant>

namespace torvane {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Lets a function return anything T can be built from (a const char* for Result<std::string>);
  // Error, T and Result itself are excluded so they reach their own constructors instead.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the T out; the Result keeps a moved-from value and still reports ok().
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  // Only meaningful when !ok().
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace torvane

// Propagate an error: `TRY(auto x, expr);` or `TRY_VOID(expr);`.
#define TORVANE_CONCAT_(a, b) a##b
#define TORVANE_CONCAT(a, b) TORVANE_CONCAT_(a, b)
// The temporary is named from __LINE__, so at most one TRY fits on a source line. It expands to
// several statements and cannot stand as the unbraced body of an if.
#define TRY(decl, expr)                                          \
  auto TORVANE_CONCAT(try_r_, __LINE__) = (expr);                \
  if (!TORVANE_CONCAT(try_r_, __LINE__).ok())                    \
    return std::move(TORVANE_CONCAT(try_r_, __LINE__)).take_error(); \
  decl = std::move(TORVANE_CONCAT(try_r_, __LINE__)).value()
#define TRY_VOID(expr)                                           \
  do {                                                           \
    auto try_s_ = (expr);                                        \
    if (!try_s_.ok()) return std::move(try_s_).take_error();     \
  } while (0)
