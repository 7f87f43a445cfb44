// printf-style formatting with the verbs the system's texts use:
//   %s text (an Error prints its message), %d decimal integer, %X upper-case hexadecimal, %v default form (true/false,
//   decimal, a list as "[a b]", an error as its message, a duration as "20s"/"2m0s"),
//   %q double-quoted with quotes, backslashes and non-printable characters escaped,
//   %w an error's message (wrapping is done with Error::wrap), %% a percent sign.
// A missing argument prints "%!v(MISSING)", an extra one is appended as "%!(EXTRA ...)",
// so a wrong format never crashes.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace vk {

class FmtArg {
 public:
  enum class Kind { Bool, Int, Uint, Float, Text, List, Error, Duration };

  FmtArg(bool v) : kind_(Kind::Bool), int_(v ? 1 : 0) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) FmtArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      int_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::Uint;
      uint_ = static_cast<std::uint64_t>(v);
    }
  }
  FmtArg(double v) : kind_(Kind::Float), float_(v) {}
  FmtArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
  FmtArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Error), text_(e.message()) {}
  FmtArg(const std::vector<std::string>& v);
  template <class T>
  requires std::is_integral_v<T> FmtArg(const std::vector<T>& v)
      : kind_(Kind::List),
        itemKind_(std::is_same_v<T, bool> ? Kind::Bool
                  : std::is_signed_v<T>   ? Kind::Int
                                          : Kind::Uint) {
    for (const T& x : v) items_.push_back(FmtArg(x).defaultText());
  }
  template <class Rep, class Period>
  FmtArg(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::Duration), int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  Kind kind() const { return kind_; }
  // The %v form.
  std::string defaultText() const;
  // The %d form (non-integers fall back to %!d(...)).
  std::string decimalText() const;
  // The %s form.
  std::string stringText() const;
  // The form for one verb; precision < 0 means none given.
  std::string render(char32_t verb, int precision) const;
  // The value's type as the %!verb(type=value) forms name it.
  std::string typeName() const;

 private:
  Kind kind_ = Kind::Text;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<std::string> items_;
  Kind itemKind_ = Kind::Text;  // of a list's items
};

std::string formatArgs(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string sformat(std::string_view format, const A&... args) {
  return formatArgs(format, {FmtArg(args)...});
}

// Go's %q: "..." with \" \\ \n \t \r \xNN / \uNNNN escapes for non-printable characters.
std::string quote(std::string_view s);

// Go's time.Duration String form: "0s", "750ms", "1.5s", "20s", "2m0s", "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d);

// A list as "[a b]".
std::string formatList(const std::vector<std::string>& items);

}  // namespace vk
