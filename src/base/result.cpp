/*
 * Builds chains of errors and searches them: wrapping stores a copy of the current error as the
 * cause of a new one, and the identity check walks from the outermost error down through the
 * causes.
 */
#include "base/result.h"

namespace vk {

bool Error::is(const ErrorKind& kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == &kind) return true;
  }
  return false;
}

Error Error::wrap(std::string_view outer) const {
  // The outer error starts without a kind; is() finds the inner one through the cause.
  Error outerError(std::string(outer) + ": " + message_);
  outerError.cause_ = std::make_shared<const Error>(*this);
  return outerError;
}

Error Error::wrapWithin(std::string_view before, std::string_view after) const {
  Error outerError = wrap(before);
  outerError.message_ += after;
  return outerError;
}

Error Error::wrap(std::string_view outer, const ErrorKind& kind) const {
  Error outerError = wrap(outer);
  outerError.kind_ = &kind;
  return outerError;
}

}  // namespace vk
