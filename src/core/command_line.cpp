#include "core/command_line.h"

#include "base/text.h"

namespace vk {
namespace {
std::vector<std::string>& storedArgs() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void setCommandLineArgs(std::vector<std::string> args) { storedArgs() = std::move(args); }
const std::vector<std::string>& commandLineArgs() { return storedArgs(); }

bool hasArg(std::string_view flag) { return hasArgIn(storedArgs(), flag); }
std::string argValue(std::string_view flag) { return argValueIn(storedArgs(), flag); }

bool hasArgIn(const std::vector<std::string>& args, std::string_view flag) {
  for (const std::string& arg : args) {
    if (equalFold(trimSpace(arg), flag)) return true;
  }
  return false;
}

std::string argValueIn(const std::vector<std::string>& args, std::string_view flag) {
  const std::string prefix = toLower(flag) + "=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (equalFold(arg, flag) && i + 1 < args.size()) return args[i + 1];
    const std::string lower = toLower(arg);
    if (startsWith(lower, prefix)) {
      // The lower-case form may differ in length from the original only for non-ASCII text;
      // the prefix itself is the flag, so cut the original at the same byte count when it matches.
      std::string_view rest = std::string_view(arg).substr(std::min(arg.size(), prefix.size()));
      if (toLower(std::string_view(arg).substr(0, prefix.size())) != prefix) {
        rest = std::string_view(lower).substr(prefix.size());
      }
      return std::string(trimSpace(rest));
    }
  }
  return {};
}

}  // namespace vk
