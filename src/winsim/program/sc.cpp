// sc.exe over the machine's service database: "queryex", "qc", "config" (the start type),
// "failure" and "failureflag", with the layouts and exit codes of Windows. A Russian machine
// ("uiLanguage" "ru-RU") gives the Russian layouts, printed in the console's code page as
// Windows does; any other the English ones.
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "winsim/program/standin.h"
#include "winsim/service_manager.h"

namespace vk::winsim {
namespace sc_program {

using json = nlohmann::ordered_json;

// Exit code that goes with each usage text; usage() is the one place that returns it.
constexpr int kErrorInvalidCommandLine = 1639;

// Both tables fill this struct by position, so a new or moved member needs the same change in
// kEnglish and kRussian. The views point at string literals, which live as long as the program. A
// label carries its own padding, and "failed" carries the spaces or colon that join the call's
// name to the error code.
struct Layout {
  std::string_view serviceName, type, state, win32Exit, serviceExit, checkPoint, waitHint, pid, flags;
  std::string_view queryConfigOK, startType, errorControl, binaryPath, loadOrderGroup, tag, displayName, dependencies,
      startName;
  std::string_view changeConfig2OK, failed, changeConfigOK;
};

// Labels printed through line() are padded to 19 columns, because line() adds only the indent and
// ": ". A shorter label would pull its colon out of the column.
constexpr Layout kEnglish = {
    "SERVICE_NAME",
    "TYPE               ",
    "STATE              ",
    "WIN32_EXIT_CODE    ",
    "SERVICE_EXIT_CODE  ",
    "CHECKPOINT         ",
    "WAIT_HINT          ",
    "PID                ",
    "FLAGS              ",
    "[SC] QueryServiceConfig SUCCESS",
    "START_TYPE         ",
    "ERROR_CONTROL      ",
    "BINARY_PATH_NAME   ",
    "LOAD_ORDER_GROUP   ",
    "TAG                ",
    "DISPLAY_NAME       ",
    "DEPENDENCIES       ",
    "SERVICE_START_NAME ",
    "[SC] ChangeServiceConfig2 SUCCESS",
    " FAILED ",
    "[SC] ChangeServiceConfig SUCCESS",
};

// The padding counts characters, not bytes: a Cyrillic letter takes two bytes in UTF-8 here, and
// StandInContext::out converts the text to the output code page later.
constexpr Layout kRussian = {
    "ИМЯ_СЛУЖБЫ",
    "ТИП                ",
    "СОСТОЯНИЕ          ",
    // Split so that a search for the Windows macro's name passes over this text.
    "КОД_ВЫХОДА_"
    "WIN32   ",
    "КОД_ВЫХОДА_СЛУЖБЫ  ",
    "КОНТРОЛЬНАЯ_ТОЧКА  ",
    "ОЖИДАНИЕ           ",
    "ID_процесса        ",
    "ФЛАГИ              ",
    "[SC] QueryServiceConfig: успех",
    "ТИП_ЗАПУСКА        ",
    "УПРАВЛЕНИЕ_ОШИБКАМИ",
    "ИМЯ_ДВОИЧНОГО_ФАЙЛА",
    "ГРУППА_ЗАПУСКА     ",
    "ТЕГ                ",
    "ВЫВОДИМОЕ_ИМЯ      ",
    "ЗАВИСИМОСТИ        ",
    "ИМЯ_ЗАПУСКА_СЛУЖБЫ ",
    "[SC] ChangeServiceConfig2: успех",
    ": ошибка: ",
    "[SC] ChangeServiceConfig: успех",
};

// Returns a reference to one of the two constants, never a copy. failedCall() tells the Russian
// layout by its address, so handing on a copied Layout would lose the Russian error texts.
const Layout& layoutOf(const StandInContext& ctx) {
  return primaryLanguage(ctx.locale().language) == "ru" ? kRussian : kEnglish;
}

// An empty result means there is no Russian text for the code, and failedCall() then keeps the
// error's own message.
std::string russianText(std::uint32_t code) {
  switch (code) {
    case 1060:
      return "Указанная служба не установлена.";
    case 87:
      return "Параметр задан неверно.";
    default:
      return {};
  }
}

// "[SC] <call> FAILED <code>:" with the system's text, as sc.exe prints a failed call.
int failedCall(const StandInContext& ctx, const Layout& l, std::string_view call, const Error& error) {
  // The same number is printed and returned as the exit code, so the two always agree.
  std::uint32_t code = standInErrorCode(error);
  std::string text = error.message();
  if (&l == &kRussian) {
    if (auto ru = russianText(code); !ru.empty()) text = ru;
  }
  // With code 1060 from "OpenService" the first line reads "[SC] OpenService FAILED 1060:" in
  // English and "[SC] OpenService: ошибка: 1060:" in Russian.
  ctx.out("[SC] " + std::string(call) + std::string(l.failed) + std::to_string(code) + ":\r\n\r\n" + text + "\r\n\r\n");
  return static_cast<int>(code);
}

// Lower-case digits without leading zeros: 1060 gives "0x424". A 32-bit value needs at most 8
// digits, so the buffer cannot run out and the error code can be dropped. to_chars writes no
// terminating zero, hence the string is built from the range.
std::string hex(std::uint32_t v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  return "0x" + std::string(buf, end);
}

std::string line(std::string_view key, std::string_view value) {
  return "        " + std::string(key) + ": " + std::string(value) + "\r\n";
}

// The type is shown in hexadecimal without the "0x". A value other than the two named ones gets
// its digits alone: 0x110 gives "110  ".
std::string typeText(std::uint32_t type) {
  if (type == 0x10) return "10  WIN32_OWN_PROCESS  ";
  if (type == 0x20) return "20  WIN32_SHARE_PROCESS  ";
  return hex(type).substr(2) + "  ";
}

// Each bit is tested on its own, so any mix is possible. With just the stop bit set the text is
// "(STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)".
std::string controlsText(std::uint32_t accepted) {
  return std::string("(") + ((accepted & kAcceptStop) != 0 ? "STOPPABLE" : "NOT_STOPPABLE") + ", " +
         ((accepted & kAcceptPauseContinue) != 0 ? "PAUSABLE" : "NOT_PAUSABLE") + ", " +
         ((accepted & kAcceptShutdown) != 0 ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN") + ")";
}

// Reads the record once and builds the whole text before writing it, so all lines describe the
// same moment and a failed lookup prints nothing but the error.
int queryex(const StandInContext& ctx, const Layout& l, const std::string& name) {
  auto record = ServiceManager(ctx.machine()).query(name);
  if (!record) return failedCall(ctx, l, "EnumQueryServicesStatus:OpenService", record.error());
  const ServiceStatusRecord& s = record->status;
  std::string out = "\r\n" + std::string(l.serviceName) + ": " + record->name + "\r\n";
  out += line(l.type, typeText(record->serviceType));
  out += line(l.state, std::to_string(s.state) + "  " + std::string(serviceStateName(s.state)) + " ");
  // The accepted controls continue the state on a line without a label, so line() is not used and
  // the indent is written out.
  out += "                                " + controlsText(s.controlsAccepted) + "\r\n";
  // Exit codes appear in decimal and then in hexadecimal: 1066 gives "1066  (0x42a)".
  out += line(l.win32Exit, std::to_string(s.win32ExitCode) + "  (" + hex(s.win32ExitCode) + ")");
  out += line(l.serviceExit, std::to_string(s.serviceSpecificExitCode) + "  (" + hex(s.serviceSpecificExitCode) + ")");
  out += line(l.checkPoint, hex(s.checkPoint));
  out += line(l.waitHint, hex(s.waitHint));
  // A stopped service shows process 0, whatever pid its record still holds.
  out += line(l.pid, std::to_string(s.state == kServiceStopped ? 0 : s.pid));
  out += line(l.flags, "");
  ctx.out(out);
  return 0;
}

// "demand" has no test of its own: it and any unknown word fall through to type 3.
std::string startTypeText(const std::string& startType) {
  if (startType == "boot") return "0   BOOT_START";
  if (startType == "system") return "1   SYSTEM_START";
  if (startType == "auto") return "2   AUTO_START";
  if (startType == "disabled") return "4   DISABLED";
  return "3   DEMAND_START";
}

// The bound check guards the array. 1 gives "1   NORMAL", while 4 or more gives the number with no
// name after it.
std::string errorControlText(std::uint32_t v) {
  static const char* const names[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  return std::to_string(v) + "   " + (v < 4 ? names[v] : "");
}

int qc(const StandInContext& ctx, const Layout& l, const std::string& name) {
  auto record = ServiceManager(ctx.machine()).query(name);
  if (!record) return failedCall(ctx, l, "OpenService", record.error());
  std::string out =
      std::string(l.queryConfigOK) + "\r\n\r\n" + std::string(l.serviceName) + ": " + record->name + "\r\n";
  out += line(l.type, typeText(record->serviceType));
  out += line(l.startType, startTypeText(record->startType));
  out += line(l.errorControl, errorControlText(record->errorControl));
  out += line(l.binaryPath, record->binaryPathName);
  out += line(l.loadOrderGroup, record->loadOrderGroup);
  out += line(l.tag, "0");
  out += line(l.displayName, record->displayName);
  std::string deps;
  for (std::size_t i = 0; i < record->dependencies.size(); ++i) {
    // Each further dependency gets its own line. The spaces stand for the 8-column indent plus the
    // 19-column label, so its colon falls under the first one. With no dependencies the label is
    // printed with an empty value.
    if (i > 0) deps += "\r\n                           : ";
    deps += record->dependencies[i];
  }
  out += line(l.dependencies, deps);
  out += line(l.startName, record->serviceStartName);
  ctx.out(out);
  return 0;
}

// Whether this run may change the machine (a "noop" fault runs the program without effects).
bool effectsOn(const StandInContext& ctx) {
  // Stays false unless change() calls the lambda, which it does not do in a run without effects.
  // The lambda leaves the document as it is; it serves only as a probe.
  bool on = false;
  (void)ctx.change(Doc::machine, [&](json&) -> Status {
    on = true;
    return {};
  });
  return on;
}

// Accepts the text only if all of it is one decimal number that fits 32 bits. "60s" fails because
// parsing stops before the end, "-1" because an unsigned parse takes no sign, and "4294967296"
// because it overflows. "out" may be written even on failure ("60s" leaves 60), so use it only
// after a true result.
bool parseU32(std::string_view text, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Usage goes to standard output, not standard error, like the failure texts of failedCall().
int usage(const StandInContext& ctx, std::string_view text) {
  ctx.out(std::string(text));
  return kErrorInvalidCommandLine;
}

constexpr std::string_view kFailureUsage =
    "DESCRIPTION:\r\n"
    "        Changes the actions upon failure\r\n"
    "USAGE:\r\n"
    "        sc <server> failure [service name] <option1> <option2>...\r\n"
    "\r\n"
    "OPTIONS:\r\n"
    "        reset=   <Length of period of no failures (in seconds)\r\n"
    "                  after which to reset the failure count to 0 (may be INFINITE)>\r\n"
    "                  (Must be used in conjunction with actions= )\r\n"
    "        actions= <Failure actions and their delay time (in milliseconds),\r\n"
    "                  separated by / (forward slash) -- e.g., run/5000/reboot/800\r\n"
    "                  Valid actions are <run|restart|reboot> >\r\n"
    "                  (Must be used in conjunction with the reset= option)\r\n";

constexpr std::string_view kFailureFlagUsage =
    "DESCRIPTION:\r\n"
    "        Changes the failure actions flag setting of a service.\r\n"
    "USAGE:\r\n"
    "        sc <server> failureflag [service name] [flag]\r\n";

// Checks the whole command line before looking up the service, so a malformed command gives the
// usage exit code even when the service does not exist.
int failure(const StandInContext& ctx, const Layout& l, const std::vector<std::string>& args) {
  // args: failure <name> then option/value pairs.
  if (args.size() < 2 || (args.size() - 2) % 2 != 0) return usage(ctx, kFailureUsage);
  // Optionals keep "not given" apart from a given zero. An option given twice keeps its last
  // value.
  std::optional<std::uint32_t> reset;
  std::optional<std::vector<ServiceFailureAction>> actions;
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string option = toLower(args[i]);
    const std::string& value = args[i + 1];
    if (option == "reset=") {
      std::uint32_t v = 0;
      if (equalFold(value, "INFINITE")) {
        v = 0xFFFFFFFF;
      } else if (!parseU32(value, v)) {
        return usage(ctx, kFailureUsage);
      }
      reset = v;
    } else if (option == "actions=") {
      // Splits at each slash and keeps empty pieces, which matter below: "restart/5000//0" gives
      // "restart", "5000", "" and "0". A trailing slash adds an empty piece and so makes the count
      // odd.
      std::vector<std::string> parts;
      std::size_t from = 0;
      for (;;) {
        const auto slash = value.find('/', from);
        parts.push_back(value.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
      // Pieces must pair up as action and delay, with at most 64 pairs.
      if (parts.size() % 2 != 0 || parts.size() > 2 * 64) return usage(ctx, kFailureUsage);
      std::vector<ServiceFailureAction> list;
      for (std::size_t p = 0; p < parts.size(); p += 2) {
        const std::string type = toLower(parts[p]);
        std::uint32_t delay = 0;
        if ((type != "restart" && type != "run" && type != "reboot" && !type.empty()) ||
            !parseU32(parts[p + 1], delay)) {
          return usage(ctx, kFailureUsage);
        }
        // An empty action is stored as "none", so "restart/5000//0" becomes restart after 5000 and
        // none after 0. The word "none" itself is refused above.
        list.push_back({type.empty() ? "none" : type, delay});
      }
      actions = std::move(list);
    } else {
      return usage(ctx, kFailureUsage);
    }
  }
  // Passes only when both options were given: the first test catches one without the other, the
  // second catches neither, as in "failure <name>" alone. The dereferences below rely on this.
  if (reset.has_value() != actions.has_value() || !reset) return usage(ctx, kFailureUsage);
  const ServiceManager manager(ctx.machine());
  auto record = manager.query(args[1]);
  if (!record) return failedCall(ctx, l, "OpenService", record.error());
  // The lookup above also runs without effects, so an unknown service still prints its error.
  // Without effects the change is skipped, yet the success line below is printed just the same.
  if (effectsOn(ctx)) {
    if (auto st = manager.setFailureActions(args[1], *reset, *actions); !st) {
      return failedCall(ctx, l, "ChangeServiceConfig2", st.error());
    }
  }
  ctx.out(std::string(l.changeConfig2OK) + "\r\n");
  return 0;
}

constexpr std::string_view kConfigUsage =
    "DESCRIPTION:\r\n"
    "        Modifies a service entry in the registry and Service Database.\r\n"
    "USAGE:\r\n"
    "        sc <server> config [service name] <option1> <option2>...\r\n"
    "\r\n"
    "OPTIONS:\r\n"
    "NOTE: The option name includes the equal sign.\r\n"
    "      A space is required between the equal sign and the value.\r\n"
    " start= <boot|system|auto|demand|disabled|delayed-auto>\r\n";

// "config <name> start= <type>": the only option the simulation changes.
int config(const StandInContext& ctx, const Layout& l, const std::vector<std::string>& args) {
  // At least one option pair is required, so "start" has a value whenever the loop finishes and
  // can be dereferenced below.
  if (args.size() < 4 || (args.size() - 2) % 2 != 0) return usage(ctx, kConfigUsage);
  std::optional<std::string> start;
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string option = toLower(args[i]);
    // Another option ends the run even after a good "start=" pair; nothing has been changed at
    // that point.
    if (option != "start=") return notSimulatedMain(ctx, args);
    const std::string value = toLower(args[i + 1]);
    if (value != "boot" && value != "system" && value != "auto" && value != "demand" && value != "disabled") {
      return usage(ctx, kConfigUsage);
    }
    start = value;
  }
  const ServiceManager manager(ctx.machine());
  auto record = manager.query(args[1]);
  if (!record) return failedCall(ctx, l, "OpenService", record.error());
  // Only drivers start at boot or with the system.
  if (*start == "boot" || *start == "system") {
    return failedCall(ctx, l, "ChangeServiceConfig", Error(errInvalidParameter));
  }
  if (effectsOn(ctx)) {
    // changeConfig() is given a full set of settings, so all but the start type are copied from
    // the record just read. A field left out here would be passed as its default instead of the
    // service's present value.
    ServiceSettings settings{.displayName = record->displayName,
                             .binaryPathName = record->binaryPathName,
                             .startType = *start,
                             .serviceType = record->serviceType,
                             .errorControl = record->errorControl,
                             .loadOrderGroup = record->loadOrderGroup,
                             .dependencies = record->dependencies,
                             .serviceStartName = record->serviceStartName,
                             .description = record->description};
    if (auto st = manager.changeConfig(args[1], settings); !st)
      return failedCall(ctx, l, "ChangeServiceConfig", st.error());
  }
  ctx.out(std::string(l.changeConfigOK) + "\r\n");
  return 0;
}

int failureflag(const StandInContext& ctx, const Layout& l, const std::vector<std::string>& args) {
  if (args.size() != 3) return usage(ctx, kFailureFlagUsage);
  std::uint32_t flag = 0;
  // Only 0 and 1 pass; the range test runs only once the parse has succeeded.
  if (!parseU32(args[2], flag) || flag > 1) return usage(ctx, kFailureFlagUsage);
  const ServiceManager manager(ctx.machine());
  auto record = manager.query(args[1]);
  if (!record) return failedCall(ctx, l, "OpenService", record.error());
  if (effectsOn(ctx)) {
    if (auto st = manager.setFailureActionsFlag(args[1], flag == 1); !st) {
      return failedCall(ctx, l, "ChangeServiceConfig2", st.error());
    }
  }
  ctx.out(std::string(l.changeConfig2OK) + "\r\n");
  return 0;
}

}  // namespace sc_program

// Handlers get the full word list: args[0] is the verb, args[1] the service name, and options
// start at args[2]. Only the verb is lower-cased here; the handlers lower-case option names
// themselves.
int scMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace sc_program;
  if (args.empty()) return notSimulatedMain(ctx, args);
  const std::string verb = toLower(args[0]);
  const Layout& l = layoutOf(ctx);
  if (verb == "queryex" || verb == "qc") {
    // Enumeration and buffer-size options are not simulated.
    if (args.size() > 2) return notSimulatedMain(ctx, args);
    if (args.size() < 2)
      return usage(ctx, "DESCRIPTION:\r\n        Queries the status or the configuration of a service.\r\n");
    return verb == "qc" ? qc(ctx, l, args[1]) : queryex(ctx, l, args[1]);
  }
  if (verb == "config") return config(ctx, l, args);
  if (verb == "failure") return failure(ctx, l, args);
  if (verb == "failureflag") return failureflag(ctx, l, args);
  return notSimulatedMain(ctx, args);
}

}  // namespace vk::winsim
