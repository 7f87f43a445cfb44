// taskkill.exe: "/PID <id>" (repeatable) with "/F" and "/T" over the machine's processes (see
// winsim/machine_processes.h). With "/F" the process is ended; without it the request to end
// is sent, which a real process gets as SIGTERM and a simulated one ignores. Other selections
// (/IM, /FI, remote systems) are not simulated.
#include <string>
#include <vector>

#include "base/ascii.h"
#include "winsim/machine_processes.h"
#include "winsim/program/standin.h"

namespace vk::winsim {
namespace taskkill_program {

constexpr std::string_view usageHint = "Type \"TASKKILL /?\" for usage.\r\n";

std::string optionName(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
  return asciiLowerCopy(std::string_view(arg).substr(1));
}

std::optional<pid_t> pidFrom(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

}  // namespace taskkill_program

int taskkillMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace taskkill_program;
  std::vector<std::string> pids;
  bool force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string option = optionName(args[i]);
    if (option == "pid") {
      if (i + 1 >= args.size()) {
        ctx.err("ERROR: Invalid syntax. Value expected for '/PID'.\r\n" + std::string(usageHint));
        return 1;
      }
      pids.push_back(args[++i]);
    } else if (option == "f") {
      force = true;
    } else if (option == "t") {
      // The tree: the machine's processes start no children of their own.
    } else if (option == "im" || option == "fi" || option == "s" || option == "u" || option == "p") {
      return notSimulatedMain(ctx, args);
    } else {
      ctx.err("ERROR: Invalid argument/option - '" + args[i] + "'.\r\n" + std::string(usageHint));
      return 1;
    }
  }
  if (pids.empty()) {
    ctx.err("ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n" + std::string(usageHint));
    return 1;
  }
  int code = 0;
  for (const std::string& text : pids) {
    const auto pid = pidFrom(text);
    const auto process = pid ? findMachineProcess(ctx.machine(), *pid) : std::nullopt;
    if (!process) {
      ctx.err("ERROR: The process \"" + text + "\" not found.\r\n");
      code = 128;
      continue;
    }
    if (!process->imagePath) {
      ctx.err("ERROR: The process with PID " + text + " could not be terminated.\r\nReason: Access is denied.\r\n");
      if (code == 0) code = 1;
      continue;
    }
    Status ended;
    if (process->simulated) {
      if (force) {
        ended = ctx.change(Doc::processes, [&](nlohmann::ordered_json& doc) -> Status {
          removeSimProcess(doc, *pid);
          return {};
        });
      }
    } else if (ctx.effects()) {
      ended = signalHostProcess(*pid, force);
    }
    if (!ended) {
      ctx.err("ERROR: The process with PID " + text +
              " could not be terminated.\r\nReason: " + ended.error().message() + "\r\n");
      if (code == 0) code = 1;
      continue;
    }
    ctx.out(force ? "SUCCESS: The process with PID " + text + " has been terminated.\r\n"
                  : "SUCCESS: Sent termination signal to the process with PID " + text + ".\r\n");
  }
  return code;
}

}  // namespace vk::winsim
