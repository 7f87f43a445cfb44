// What the rule editors reach of the machine: the rule files the user imports and exports, and
// the DNS caches after an apply. Background tasks only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk {

class DomainRulesMachinePort {
 public:
  virtual ~DomainRulesMachinePort() = default;
  // A file larger than maxBytes is refused.
  virtual Result<std::string> readRuleFile(const std::string& path, std::uint64_t maxBytes) = 0;
  virtual Status writeRuleFile(const std::string& path, std::string_view bytes) = 0;
  // The DNS caches after an apply (applied: the service took the configuration): the service's
  // flush, else this process's, elevated when needed; showStatus tells the user meanwhile.
  virtual Status flushDNSCache(bool applied, std::function<void(const std::string&)> showStatus) = 0;
};

}  // namespace vk
