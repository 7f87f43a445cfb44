// The rule editors' machine as their tests hold it: rule files in a map (a missing one cannot be
// opened) and the DNS cache flushes recorded by whether the service had applied.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "guiviews/rules/domain_rules_machine_port.h"

namespace vk::testing {

class FakeDomainRulesMachine : public DomainRulesMachinePort {
 public:
  Result<std::string> readRuleFile(const std::string& path, std::uint64_t) override {
    if (!files.contains(path)) return fail("open " + path + ": no such file");
    return files[path];
  }
  Status writeRuleFile(const std::string& path, std::string_view bytes) override {
    files[path] = std::string(bytes);
    return {};
  }
  Status flushDNSCache(bool applied, std::function<void(const std::string&)>) override {
    flushes.push_back(applied);
    return {};
  }

  std::map<std::string, std::string> files;
  std::vector<bool> flushes;
};

}  // namespace vk::testing
