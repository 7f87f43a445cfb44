// ipconfig.exe: "/flushdns" only so far; the machine keeps no DNS cache, so flushing changes
// nothing in the state.
#include <array>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "winsim/program/standin.h"

namespace vk::winsim {
namespace ipconfig_program {

constexpr std::string_view usage =
    "\r\nError: unrecognized or incomplete command line.\r\n"
    "\r\n"
    "USAGE:\r\n"
    "    ipconfig [/allcompartments] [/? | /all | \r\n"
    "                                 /renew [adapter] | /release [adapter] |\r\n"
    "                                 /renew6 [adapter] | /release6 [adapter] |\r\n"
    "                                 /flushdns | /displaydns | /registerdns |\r\n"
    "                                 /showclassid adapter |\r\n"
    "                                 /setclassid adapter [classid] |\r\n"
    "                                 /showclassid6 adapter |\r\n"
    "                                 /setclassid6 adapter [classid] ]\r\n";

// Real options the simulation does not answer yet.
constexpr std::array<std::string_view, 12> otherOptions = {
    "all",        "allcompartments", "release",     "renew",      "release6",     "renew6",
    "displaydns", "registerdns",     "showclassid", "setclassid", "showclassid6", "setclassid6"};

// Accepts both switch characters and any letter case: "/FlushDNS" and "-flushdns" both give
// "flushdns". An argument that is no option gives an empty name, which matches nothing in
// otherOptions and so leads to the usage text.
std::string optionName(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
  return asciiLowerCopy(std::string_view(arg).substr(1));
}

}  // namespace ipconfig_program

// Ends in one of three ways: the flush message with 0, notSimulatedMain for a real but unanswered
// command, or the usage text with 1. "/flushdns" with a further argument gets the usage text.
int ipconfigMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace ipconfig_program;
  const std::string first = args.empty() ? std::string() : optionName(args[0]);
  if (first == "flushdns" && args.size() == 1) {
    ctx.out("Windows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n");
    return 0;
  }
  // A bare "ipconfig" is a valid command on Windows, so it counts as not simulated rather than as
  // a usage error.
  bool other = args.empty();
  for (std::string_view o : otherOptions) other = other || first == o;
  if (other && first != "flushdns") return notSimulatedMain(ctx, args);
  ctx.out(usage);
  return 1;
}

}  // namespace vk::winsim
