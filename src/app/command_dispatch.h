// The one-shot commands of the executable, tested in a fixed order: the first flag present on
// the command line runs, whatever its position, and no later one is looked at.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Each returns the process's exit code.
using OneShotFn = std::function<int()>;

struct OneShotCommand {
  std::string_view flag;
  OneShotFn run;
};

// One handler per one-shot flag; oneShotCommandTable pairs them with their flags in the order
// of precedence, so the order exists once, for the process and for its tests alike.
struct OneShotHandlers {
  OneShotFn flushDNSCache;
  OneShotFn applyUpdate;
  OneShotFn versionJSON;
  OneShotFn dnsConflictsJSON;
  OneShotFn service;
  OneShotFn installService;
  OneShotFn uninstallService;
  OneShotFn startService;
  OneShotFn stopService;
  OneShotFn updateService;
  OneShotFn bootstrapService;
};

std::vector<OneShotCommand> oneShotCommandTable(OneShotHandlers handlers);

// The first command whose flag is present; null when none is.
const OneShotCommand* findOneShot(const std::vector<std::string>& args, const std::vector<OneShotCommand>& commands);

}  // namespace vk
