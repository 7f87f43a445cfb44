#include "core/command_line.h"

#include "base/text.h"

namespace vk {
namespace {
std::vector<std::string>& storedArgs() {
  static std::vector<std::string> args;
  return args;
}

// The byte length of the start of arg whose lower-case form is lowerPrefix; npos when the
// lower-cased arg does not begin with it. A letter may change its length when lowered (the
// Kelvin sign becomes "k"), so the rest is cut where the original's letters end, and the value
// keeps its own letters.
std::size_t lowerPrefixLength(std::string_view arg, std::string_view lowerPrefix) {
  std::string lowered;
  std::size_t used = 0;
  while (lowered.size() < lowerPrefix.size() && used < arg.size()) {
    const DecodedRune r = decodeRune(arg.substr(used));
    lowered += toLower(arg.substr(used, r.size));
    used += r.size;
  }
  return lowered == lowerPrefix ? used : std::string::npos;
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
    const std::size_t cut = lowerPrefixLength(arg, prefix);
    if (cut != std::string::npos) return std::string(trimSpace(std::string_view(arg).substr(cut)));
  }
  return {};
}

}  // namespace vk
