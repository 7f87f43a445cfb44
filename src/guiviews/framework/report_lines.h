// A report text built line by line, each line ending in CR LF, as the report boxes and the
// saved reports take it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"

namespace vk {

class ReportLines {
 public:
  explicit ReportLines(std::size_t reserve = 0) { text_.reserve(reserve); }
  void add(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
  }
  // One line of several pieces.
  void add(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text_ += piece;
    text_ += "\r\n";
  }
  void addAll(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) add(line);
  }
  template <class... A>
  void addf(std::string_view format, const A&... args) {
    add(sformat(format, args...));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace vk
