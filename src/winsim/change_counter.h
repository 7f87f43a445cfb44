// A change counter that every process of one machine shares through a small mapped file:
// writers of a state document move it after the new document is in place, and a process that
// keeps the parsed document in memory learns of a change with one memory read, where Windows
// would keep the state in the kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace vk::winsim {

class SharedChangeCounter {
 public:
  // The counter in the file (made as an 8-byte file of zeros when missing).
  static Result<std::shared_ptr<SharedChangeCounter>> open(const std::string& path);
  ~SharedChangeCounter();
  SharedChangeCounter(const SharedChangeCounter&) = delete;
  SharedChangeCounter& operator=(const SharedChangeCounter&) = delete;

  std::uint64_t value() const;
  void bump();

 private:
  explicit SharedChangeCounter(void* mapped) : mapped_(mapped) {}
  void* mapped_;
};

}  // namespace vk::winsim
