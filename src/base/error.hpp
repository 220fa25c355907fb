#pragma once
// Errors as values: a message, the kind name that log lines show, and an optional cause.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  explicit Error(std::string message, std::string kind = "error")
      : message_(std::move(message)), kind_(std::move(kind)) {}

  // "<prefix><cause message>" with the cause kept attached (the %w of the error texts).
  static Error Wrap(std::string_view prefix, Error cause, std::string kind = "error") {
    Error e(std::string(prefix) + cause.Message(), std::move(kind));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& Message() const { return message_; }
  const std::string& Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any error in its cause chain has the given kind.
  bool Is(std::string_view kind) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::string kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string kind = "error") {
  return std::unexpected(Error(std::move(message), std::move(kind)));
}

}  // namespace base
