// "winsim service ...": the simulated machine's service manager from the command line. Exit
// code 0 on success, else the Windows error code of the failure (1060 for an unknown service).
#include "winsim/program/service.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "winsim/service_manager.h"

namespace vk::winsim {
namespace service_program {

using json = nlohmann::ordered_json;

constexpr std::string_view serviceUsage =
    "usage: winsim service create <name> <command line...>\n"
    "       winsim service start <name>\n"
    "       winsim service stop <name>          send Stop and wait until the process has ended\n"
    "       winsim service control <name> <code>\n"
    "       winsim service query <name>         print the service's record as JSON\n";

void print(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

int failed(const Error& error) {
  print(stderr, "winsim: " + error.message() + "\n");
  const std::uint32_t code = standInErrorCode(error);
  // Exit codes are taken modulo 256 by the host; keep a failure from ever reading as success.
  return code % 256 == 0 ? 1 : static_cast<int>(code);
}

json recordJSON(const ServiceRecord& r) {
  return json{{"name", r.name},
              {"displayName", r.displayName},
              {"binaryPathName", r.binaryPathName},
              {"startType", r.startType},
              {"status", serviceStatusJSON(r.status)}};
}

// One argument is the whole command line; several are quoted and joined as Windows would.
std::string commandLineOf(const std::vector<std::string>& words) {
  if (words.size() == 1) return words.front();
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    // The program name knows no backslash escapes; a path holds no quote.
    line += i == 0 && words[i].find_first_of(" \t") != std::string::npos ? "\"" + words[i] + "\""
                                                                         : quoteWindowsArgument(words[i]);
  }
  return line;
}

}  // namespace service_program

int serviceCommand(const std::vector<std::string>& args) {
  using namespace service_program;
  if (args.size() < 2) {
    print(stderr, serviceUsage);
    return 2;
  }
  const std::string& verb = args[0];
  const std::string& name = args[1];
  auto machine = Machine::openFromEnv();
  if (!machine) return failed(machine.error());
  const ServiceManager manager(*machine);

  if (verb == "create" && args.size() >= 3) {
    if (auto st = manager.create(name, commandLineOf({args.begin() + 2, args.end()})); !st) return failed(st.error());
    return 0;
  }
  if (verb == "start" && args.size() == 2) {
    if (auto st = manager.start(name); !st) return failed(st.error());
    return 0;
  }
  if (verb == "stop" && args.size() == 2) {
    if (auto st = manager.stop(name); !st) return failed(st.error());
    return 0;
  }
  if (verb == "control" && args.size() == 3) {
    std::uint32_t code = 0;
    const std::string& text = args[2];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size()) return failed(Error(errInvalidParameter));
    if (auto st = manager.control(name, code); !st) return failed(st.error());
    return 0;
  }
  if (verb == "query" && args.size() == 2) {
    auto record = manager.query(name);
    if (!record) return failed(record.error());
    print(stdout, recordJSON(*record).dump(2) + "\n");
    return 0;
  }
  print(stderr, serviceUsage);
  return 2;
}

}  // namespace vk::winsim
