// Errors as values.
//
// Every fallible operation returns `Result<T>` (a T or an `Error`) or `Status`
// (nothing or an `Error`); both are [[nodiscard]], so a result is used or
// dropped visibly with `IgnoreError`. An `Error` carries the exact message
// text that the command front end prints, and optionally the error it wraps,
// so that callers can ask whether a well-known base error lies underneath:
//
//   Result<File> f = ots::Parse(bytes);
//   if (!f && f.error().Is(ots::kMalformedProof)) { ... }
//
// `Wrap` is how a message embeds an inner error and keeps it reachable (the
// "%w" of our message formats); `Failf` with the inner message embeds text only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace platform {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A base error that callers test for with `Is`: `tag` names it.
  static Error Base(std::string_view tag, std::string message) {
    Error e(std::move(message));
    e.tag_ = tag;
    return e;
  }

  const std::string& message() const { return message_; }

  // True when this error or any error it wraps carries the tag.
  bool Is(std::string_view tag) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
      if (!e->tag_.empty() && e->tag_ == tag) return true;
    return false;
  }

  // The wrapped error, or null.
  const Error* cause() const { return cause_.get(); }

  // A new error whose message is `message` (which already shows the inner
  // error's text) and whose cause is `inner`.
  static Error Wrap(std::string message, Error inner) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(inner));
    return e;
  }

 private:
  std::string message_;
  std::string_view tag_;  // points at a string literal of the defining package
  std::shared_ptr<const Error> cause_;
};

// A T or the Error saying why there is none. It is std::expected with one
// difference: the type is [[nodiscard]], so a call whose result is neither
// used nor dropped on purpose (see IgnoreError) does not compile.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT: implicit on purpose
};

// Nothing, or the Error saying why the operation failed.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Formats a message with fmt and returns it as a failure.
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(fmt::format(format, std::forward<Args>(args)...));
}

inline Status Ok() { return {}; }

// Drops a result on purpose. Use it only where a failure changes nothing for
// the caller (a best-effort clean-up, say) and say why in a comment beside it;
// everywhere else a failure is handled or returned.
template <class T>
void IgnoreError(const Result<T>& /*result*/) {}

}  // namespace platform

// Evaluates `expr` (a Result or Status); on error returns the error from the
// enclosing function.
#define VV_CONCAT_INNER(a, b) a##b
#define VV_CONCAT(a, b) VV_CONCAT_INNER(a, b)
#define VV_RETURN_IF_ERROR(expr)                                            \
  do {                                                                      \
    auto vv_status_ = (expr);                                               \
    if (!vv_status_) return std::unexpected(std::move(vv_status_).error()); \
  } while (0)

// Evaluates `expr` (a Result<T>); on error returns it, else binds the value
// to `lhs` (a declaration such as `auto x` or an existing variable).
// `lhs` and `tmp` stand where a declaration goes, so they cannot be
// parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VV_ASSIGN_OR_RETURN(lhs, expr) VV_ASSIGN_OR_RETURN_IMPL(VV_CONCAT(vv_result_, __LINE__), lhs, expr)
#define VV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
