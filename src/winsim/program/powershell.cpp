// powershell.exe: answers the system's scripts by their tag comment "# vardelkin:<name>" from
// the machine's state, and the elevated Start-Process by its form. Only the command-line form
// the system uses is accepted.
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "winsim/program/ps_dns_conflicts.h"
#include "winsim/program/ps_ipv6_bindings.h"
#include "winsim/program/ps_start_process.h"
#include "winsim/program/ps_vpn_driver.h"
#include "winsim/program/standin.h"

namespace vk::winsim {
namespace powershell_program {

// What the system puts before every script; the tag comes right after it.
constexpr std::string_view preamble =
    "$ErrorActionPreference='Stop'; $enc = New-Object System.Text.UTF8Encoding $false; [Console]::OutputEncoding = "
    "$enc; $OutputEncoding = $enc; ";
// Matched with its case and its single space; the handler name follows the colon directly.
constexpr std::string_view tagPrefix = "# vardelkin:";
// Shared by all command-line mistakes, which keeps them apart from the 1 returned when a command
// was accepted but no script could be found for it.
constexpr int usageExitCode = 64;

constexpr std::string_view usage =
    "\r\nPowerShell[.exe] [-NoProfile] [-NonInteractive] [-ExecutionPolicy <ExecutionPolicy>]\r\n"
    "    [-Command { - | <script-block> [-args <arg-array>] | <string> [<CommandParameters>] } ]\r\n";

// Compared without regard to ASCII case, so "bypass" passes too. The value is only checked against
// this list; it does not change how a script is answered.
constexpr std::array<std::string_view, 7> executionPolicies = {
    "Bypass", "Unrestricted", "RemoteSigned", "AllSigned", "Restricted", "Default", "Undefined"};

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Also drops a trailing carriage return, which trimLeft leaves alone because it only looks at the
// front.
std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The tag is an owned copy, but the body lines are views into the command text, so a Script must
// not outlive the string it was parsed from.
struct Script {
  std::string tag;
  std::vector<std::string_view> body;  // the lines after the tag line
};

// Splits on "\n" and drops one "\r" before it, so "a\r\nb" gives "a" and "b". Empty text gives one
// empty line, and text ending in a newline gives a last empty line; the result therefore has at
// least one element. The lines are views into the text.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto nl = text.find('\n');
    // Without a newline nl is npos, and substr then takes the whole remainder as the last line.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The first line that starts with the tag prefix decides, blanks before it aside. Everything above
// that line is dropped, and what follows becomes the body in which the handlers look for their
// parameters.
std::optional<Script> findTag(std::string_view command) {
  // The preamble ends without a newline, so the tag shares its line. Unless it is cut off here,
  // that line would start with "$ErrorActionPreference" and the tag would not be seen.
  if (command.starts_with(preamble)) command.remove_prefix(preamble.size());
  const std::vector<std::string_view> lines = splitLines(command);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trimLeft(lines[i]);
    if (!line.starts_with(tagPrefix)) continue;
    std::string_view tag = line.substr(tagPrefix.size());
    // Cuts the name at the first blank, so "echo-json extra" gives "echo-json"; with no blank the
    // search returns npos and the whole rest is kept.
    tag = tag.substr(0, tag.find_first_of(" \t\r"));
    Script s;
    s.tag = std::string(tag);
    s.body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
    return s;
  }
  return std::nullopt;
}

// The rest of the first body line "# <field>: ...".
std::optional<std::string_view> field(const Script& s, std::string_view name) {
  // For the name "json" this looks for "# json:". The first matching line wins, and its value may
  // be empty, which is different from the nullopt of a missing line.
  const std::string prefix = "# " + std::string(name) + ":";
  for (std::string_view line : s.body) {
    line = trimLeft(line);
    if (line.starts_with(prefix)) return trim(line.substr(prefix.size()));
  }
  return std::nullopt;
}

// Prints the JSON value of the script's "# json:" line as the script's output.
int echoJson(const StandInContext& ctx, const Script& s) {
  const auto value = field(s, "json");
  if (!value) {
    ctx.err("winsim: the script \"echo-json\" has no \"# json:\" line\r\n");
    return 1;
  }
  if (!nlohmann::json::accept(*value)) {
    ctx.err("winsim: the \"# json:\" line of the script \"echo-json\" is not JSON\r\n");
    return 1;
  }
  // Prints the text as it was written rather than parsing and dumping it, so key order, spacing
  // and number spelling survive.
  ctx.out(std::string(*value) + "\r\n");
  return 0;
}

// The first command fails; with $ErrorActionPreference='Stop' the script ends there and
// nothing after it runs.
int failFirst(const StandInContext& ctx, const Script& s) {
  // Finds the first line that is neither blank nor a comment, which stands for the command that
  // fails.
  std::string_view first;
  for (std::string_view line : s.body) {
    line = trim(line);
    if (!line.empty() && line.front() != '#') {
      first = line;
      break;
    }
  }
  const std::string line = first.empty() ? std::string("Invoke-Command") : std::string(first);
  // The command name ends at a blank, semicolon, parenthesis or pipe: "Get-Item C:\x" gives
  // "Get-Item". It heads the message and sets the number of tildes, here eight, while the "+" line
  // shows the full source line.
  const std::string command = line.substr(0, line.find_first_of(" \t;(|"));
  const std::string message(field(s, "error").value_or("The operation failed."));
  ctx.err(command + " : " + message + "\r\n" +                                                  //
          "At line:1 char:1\r\n" +                                                              //
          "+ " + line + "\r\n" +                                                                //
          "+ " + std::string(command.size(), '~') + "\r\n" +                                    //
          "    + CategoryInfo          : NotSpecified: (:) [" + command + "], Exception\r\n" +  //
          "    + FullyQualifiedErrorId : System.Exception," + command + "\r\n \r\n");
  return 1;
}

int vpnDriverInspect(const StandInContext& ctx, const Script& s) { return psVPNDriverInspect(ctx, s.body); }

// Pairs a tag with a plain function pointer. The small wrappers around this type give handlers
// with differing parameters this one signature, passing on the script body or dropping it.
struct ScriptHandler {
  std::string_view tag;
  int (*run)(const StandInContext& ctx, const Script& s);
};

int dnsStatus(const StandInContext& ctx, const Script&) { return powershellDNSStatus(ctx); }

int ipv6Inspect(const StandInContext& ctx, const Script& s) { return psIPv6Inspect(ctx, s.body); }
int ipv6Enable(const StandInContext& ctx, const Script& s) { return psIPv6Enable(ctx, s.body); }
int ipv6Disable(const StandInContext& ctx, const Script& s) { return psIPv6Disable(ctx, s.body); }

int conflictProcess(const StandInContext& ctx, const Script& s) { return psDNSConflictProcess(ctx, s.body); }
int conflictUsage(const StandInContext& ctx, const Script&) { return psDNSConflictUsage(ctx); }

// A new script needs an entry here, and the array size must grow with it. Tags are compared whole,
// so the order of entries does not affect which one is found.
constexpr std::array<ScriptHandler, 9> scriptHandlers = {{{"echo-json", echoJson},
                                                          {"fail-first", failFirst},
                                                          {"dns-status", dnsStatus},
                                                          {"vpn-driver-inspect", vpnDriverInspect},
                                                          {"dns-ipv6-inspect", ipv6Inspect},
                                                          {"dns-ipv6-enable", ipv6Enable},
                                                          {"dns-ipv6-disable", ipv6Disable},
                                                          {"dns-conflict-process", conflictProcess},
                                                          {"dns-conflict-usage", conflictUsage}}};

int usageError(const StandInContext& ctx, const std::string& message) {
  ctx.err(message + "\r\n" + std::string(usage));
  return usageExitCode;
}

}  // namespace powershell_program

// Parses the switches up to the command, then answers it in a fixed order: the elevated
// Start-Process form first, since it is recognised by its shape and needs no tag, then the tagged
// scripts. The chosen handler's result becomes the exit code.
int powershellMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace powershell_program;
  bool noProfile = false, nonInteractive = false;
  std::optional<std::string> policy, command;
  for (std::size_t i = 0; i < args.size() && !command; ++i) {
    const std::string& a = args[i];
    if (a.empty() || (a[0] != '-' && a[0] != '/')) {
      // A bare word starts the command, as with powershell.exe itself.
      std::string joined;
      for (std::size_t j = i; j < args.size(); ++j) joined += (j > i ? " " : "") + args[j];
      command = joined;
      break;
    }
    const std::string_view name = std::string_view(a).substr(1);
    // A switch given twice fails this test and the ones after it, and so lands in the "not valid"
    // branch. Names are matched in full, so a shortened form such as "-nop" is refused as well.
    if (equalFoldASCII(name, "NoProfile") && !noProfile) {
      noProfile = true;
    } else if (equalFoldASCII(name, "NonInteractive") && !nonInteractive) {
      nonInteractive = true;
    } else if (equalFoldASCII(name, "ExecutionPolicy") && !policy) {
      if (i + 1 >= args.size()) return usageError(ctx, "Missing ExecutionPolicy parameter value.");
      // Moves i onto the value so that the loop does not read it as the next switch.
      const std::string& value = args[++i];
      bool known = false;
      for (std::string_view p : executionPolicies) known = known || equalFoldASCII(p, value);
      if (!known) return usageError(ctx, "Invalid ExecutionPolicy value \"" + value + "\".");
      policy = value;
    } else if (equalFoldASCII(name, "Command")) {
      if (i + 1 >= args.size()) {
        return usageError(ctx,
                          "Cannot process the command because of a missing parameter. A command must follow -Command.");
      }
      std::string joined;
      // Everything after -Command belongs to the command, joined by single spaces: "-Command",
      // "a", "-NoProfile" gives "a -NoProfile". Switches must therefore come before it.
      for (std::size_t j = i + 1; j < args.size(); ++j) joined += (j > i + 1 ? " " : "") + args[j];
      command = joined;
    } else {
      return usageError(ctx, "The command line parameter \"" + a + "\" is not valid.");
    }
  }
  if (!command) return usageError(ctx, "winsim: powershell.exe runs only with -Command.");
  if (isStartProcessRunAsScript(*command)) return psStartProcessRunAs(ctx, *command);
  // The script body keeps views into command, which stays alive and unchanged until the handler
  // returns.
  const std::optional<Script> script = findTag(*command);
  if (!script) {
    ctx.err("winsim: the PowerShell script carries no \"# vardelkin:<name>\" tag\r\n");
    return 1;
  }
  for (const ScriptHandler& h : scriptHandlers) {
    if (h.tag == script->tag) return h.run(ctx, *script);
  }
  ctx.err("winsim: no simulation for the PowerShell script \"" + script->tag + "\"\r\n");
  return 1;
}

}  // namespace vk::winsim
