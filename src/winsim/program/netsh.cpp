// netsh.exe: "interface ipv4|ipv6 show dnsservers [[name=]<index or alias>]" in the layout of
// the machine's display language ("uiLanguage" of machine.json: "en-US", or "ru-RU", printed in
// the console's code page 866 as Windows does).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/network_model.h"
#include "winsim/program/console_text.h"
#include "winsim/program/standin.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

struct Layout {
  std::string_view header;      // before the quoted alias
  std::string_view dhcp;        // the DHCP mode line's label, padded
  std::string_view statically;  // the static mode line's label, padded
  std::string_view none;
  std::string_view suffixLine;  // the line after the servers
  bool russian = false;
};

constexpr Layout english{
    .header = "Configuration for interface ",
    .dhcp = "    DNS servers configured through DHCP:  ",
    .statically = "    Statically Configured DNS Servers:    ",
    .none = "None",
    .suffixLine = "    Register with which suffix:           Primary only",
};

constexpr Layout russian{
    .header = "Настройка интерфейса ",
    .dhcp = "    DNS-серверы, настроенные через DHCP:  ",
    .statically = "    Статически настроенные DNS-серверы:    ",
    .none = "Нет",
    .suffixLine = "    Регистрировать с суффиксом:           Только основной",
    .russian = true,
};

constexpr std::string_view badName = "The filename, directory name, or volume label syntax is incorrect.\r\n\r\n";

const Layout& layoutOf(const Machine& machine) {
  auto doc = machine.readState(Doc::machine);
  if (doc && doc->is_object() && doc->value("uiLanguage", "") == "ru-RU") return russian;
  return english;
}

// The servers as netsh lists them: the IPv6 placeholders carry the zone of the loopback.
std::vector<std::string> shownServers(const SimAdapter& a, bool v6) {
  std::vector<std::string> out = simEffectiveDNSServers(a, v6);
  for (std::string& s : out) {
    for (const char* p : kSimIPv6Placeholders) {
      if (s == p) s += "%1";
    }
  }
  return out;
}

std::string showOne(const SimAdapter& a, bool v6, const Layout& layout) {
  const bool statically = a.family(v6).dns.source == "static";
  const std::string_view label = statically ? layout.statically : layout.dhcp;
  std::string text = "\r\n" + std::string(layout.header) + "\"" + a.alias + "\"\r\n";
  const std::vector<std::string> servers = shownServers(a, v6);
  if (servers.empty()) {
    text += std::string(label) + std::string(layout.none) + "\r\n";
  } else {
    // Continuation lines line up under the first server.
    const std::size_t column = consoleColumns(label);
    for (std::size_t i = 0; i < servers.size(); ++i) {
      text += (i == 0 ? std::string(label) : std::string(column, ' ')) + servers[i] + "\r\n";
    }
  }
  text += std::string(layout.suffixLine) + "\r\n";
  return text;
}

int showDNSServers(const StandInContext& ctx, bool v6, const std::vector<std::string>& rest) {
  if (rest.size() > 1) {
    ctx.out("The syntax supplied for this command is not valid. Check help for the correct syntax.\r\n\r\n");
    return 1;
  }
  std::string name;
  if (!rest.empty()) {
    name = rest[0];
    if (lowerText(name).starts_with("name=")) name = name.substr(5);
    if (name.empty()) {
      ctx.out(badName);
      return 1;
    }
  }
  auto adapters = simReadAdapters(ctx.machine());
  if (!adapters) {
    ctx.err(adapters.error().message() + "\r\n");
    return 1;
  }
  const Layout& layout = layoutOf(ctx.machine());
  std::string text;
  if (!name.empty()) {
    const SimAdapter* a = simFindAdapter(*adapters, name);
    if (a == nullptr || !a->family(v6).enabled) {
      ctx.out(badName);
      return 1;
    }
    text = showOne(*a, v6, layout);
  } else {
    for (const SimAdapter& a : *adapters) {
      if (a.family(v6).enabled) text += showOne(a, v6, layout);
    }
  }
  text += "\r\n";
  ctx.out(layout.russian ? utf8ToCP866(text) : text);
  return 0;
}

}  // namespace

int netshMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& a : args) words.push_back(lowerText(a));
  if (words.size() >= 4 && words[0] == "interface" && (words[1] == "ipv4" || words[1] == "ipv6")) {
    const bool v6 = words[1] == "ipv6";
    const std::vector<std::string> rest(args.begin() + 4, args.end());
    if (words[2] == "show" && words[3] == "dnsservers") return showDNSServers(ctx, v6, rest);
  }
  return notSimulatedMain(ctx, args);
}

}  // namespace vk::winsim
