// Errors as values. An Error carries its full message text, the error it wraps (if any) and,
// for the few errors callers compare, an identity that survives wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vk {

// Identity of an error that callers recognise. Compared by address: define each one once as
// an `inline const ErrorKind` in a header.
struct ErrorKind {
  std::string_view text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(const ErrorKind& kind) : message_(kind.text), kind_(&kind) {}  // NOLINT: implicit by design
  Error(std::string message, const ErrorKind& kind) : message_(std::move(message)), kind_(&kind) {}

  // The full text: for a wrapped error "outer: inner".
  const std::string& message() const { return message_; }
  // The error this one wraps, or null.
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error it wraps has the identity.
  bool is(const ErrorKind& kind) const;
  // A new error "outer: <this message>" that keeps this one (and its identity) as its cause.
  Error wrap(std::string_view outer) const;
  // The same, and the new error has the identity itself: both it and the wrapped one are
  // recognised by is().
  Error wrap(std::string_view outer, const ErrorKind& kind) const;
  // A new error "before: <this message>after", for texts that go on after the inner one; it
  // keeps this one as its cause like wrap.
  Error wrapWithin(std::string_view before, std::string_view after) const;

 private:
  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that prevented it. [[nodiscard]]: a failure is never dropped by accident;
// a caller that really does not care says so with a cast to void.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Expected = std::expected<T, Error>;
  using Expected::Expected;
  Result() = default;
  Result(const Expected& e) : Expected(e) {}        // NOLINT: the monadic operations return the base
  Result(Expected&& e) : Expected(std::move(e)) {}  // NOLINT
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(const ErrorKind& kind) { return std::unexpected(Error(kind)); }

// The message of a failed status, or the empty text.
template <class T>
std::string errorText(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().message();
}

}  // namespace vk
