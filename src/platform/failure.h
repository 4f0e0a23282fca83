// Failures that carry a result code: what a check returns when its caller
// tells failures apart by a code (an evidence result code, an approval
// verdict, a signature service's reason) and prints the detail beside it.
// Which exit status a code gives is the command front end's choice alone.
//
//   platform::Checked<Rows> rows = checkBatches(...);
//   if (!rows) show(rows.error().Code, rows.error().Detail.message());
//   return platform::FailWith("HASH_MISMATCH", "{} does not match the manifest", path);
//
// The detail is an `Error`, so a wrapped cause stays reachable with `Is`.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "platform/error.h"

namespace platform {

struct Failure {
  std::string Code;  // the result code or reason word, printed as it stands
  Error Detail;      // the explanation; its message may be empty

  Failure() = default;
  Failure(std::string_view code, std::string detail) : Code(code), Detail(std::move(detail)) {}
  Failure(std::string_view code, Error detail) : Code(code), Detail(std::move(detail)) {}

  // "CODE: detail", or the code alone when the detail's message is empty.
  std::string Message() const { return Detail.message().empty() ? Code : Code + ": " + Detail.message(); }
};

// A T or the coded failure that ends the check; [[nodiscard]] like Result.
template <class T>
class [[nodiscard]] Checked : public std::expected<T, Failure> {
 public:
  using Base = std::expected<T, Failure>;
  using Base::Base;
  Checked() = default;
  Checked(Base base) : Base(std::move(base)) {}  // NOLINT: implicit on purpose
};

// A failure with the code and the formatted detail.
template <class... Args>
std::unexpected<Failure> FailWith(std::string_view code, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Failure>(Failure(code, fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace platform
