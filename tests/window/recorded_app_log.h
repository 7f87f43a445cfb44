// The app log's lines as they came, from whichever thread wrote them, for a test to read.
#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace vk::testing {

class RecordedAppLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Some line holds the text.
  bool has(const std::string& part) const {
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The last `count` lines (all of them when there are fewer), each ended by a line feed.
  std::string text(std::size_t count = std::numeric_limits<std::size_t>::max()) const {
    std::lock_guard lock(mu_);
    std::string out;
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i) {
      out += lines_[i] + "\n";
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace vk::testing
