// netsh.exe: "interface ipv4|ipv6 set|add dnsservers ..." with the checks and refusals of Windows,
// and "interface ipv4|ipv6 show dnsservers [[name=]<index or alias>]" in the layout of
// the machine's display language (English, or Russian for "ru-RU"), printed in the console's
// code page as Windows does.
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/ip_address.h"
#include "winsim/network_model.h"
#include "winsim/program/console_text.h"
#include "winsim/program/standin.h"

namespace vk::winsim {
namespace netsh_program {

using json = nlohmann::ordered_json;

// The strings of the show command. The padding at the end of the two labels sets the column where
// the servers start, so changing a label also moves the continuation lines.
struct Layout {
  std::string_view header;      // before the quoted alias
  std::string_view dhcp;        // the DHCP mode line's label, padded
  std::string_view statically;  // the static mode line's label, padded
  std::string_view none;
  std::string_view suffixLine;  // the line after the servers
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
};

// Shown for a name that matches no adapter and also for an adapter whose asked address family is
// disabled.
constexpr std::string_view badName = "The filename, directory name, or volume label syntax is incorrect.\r\n\r\n";

// Any language other than Russian gets the English layout. Only the show listing is translated;
// the refusals in this program are English.
const Layout& layoutOf(const StandInContext& ctx) {
  return primaryLanguage(ctx.locale().language) == "ru" ? russian : english;
}

// The servers as netsh lists them: the IPv6 placeholders carry the zone of the loopback.
std::vector<std::string> shownServers(const SimAdapter& a, bool v6) {
  std::vector<std::string> out = simEffectiveDNSServers(a, v6);
  for (std::string& s : out) {
    for (const char* p : kSimIPv6Placeholders) {
      // Changes the list to be printed, not the adapter, so the zone is not stored.
      if (s == p) s += "%1";
    }
  }
  return out;
}

// One adapter's block: header, servers, suffix line. Any source other than "static" is shown under
// the DHCP label. The indent is counted in characters because the Russian static label is 43
// columns wide but 71 bytes long; its byte length would push the later servers 28 columns too far.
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
    // The prefix is tested on a lowered copy but cut from the original, so "NAME=Wi-Fi" gives
    // "Wi-Fi" with its case kept.
    if (asciiLowerCopy(name).starts_with("name=")) name = name.substr(5);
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
  const Layout& layout = layoutOf(ctx);
  std::string text;
  if (!name.empty()) {
    const SimAdapter* a = simFindAdapter(*adapters, name);
    // A named adapter with the family disabled is an error, whereas the full listing below just
    // skips it.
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
  ctx.out(text);
  return 0;
}

constexpr std::string_view missingParameters =
    "One or more essential parameters were not entered.\r\nVerify the required parameters, and reenter them.\r\n\r\n";

// "key=value" arguments of a set or add command; an unknown key or a repeated one refuses the
// command as netsh does.
std::optional<std::map<std::string, std::string>> keywordArgs(const std::vector<std::string>& rest,
                                                              std::initializer_list<std::string_view> known) {
  std::map<std::string, std::string> out;
  for (const std::string& a : rest) {
    // Only the first "=" separates, so a value may contain more of them: "name=a=b" gives the
    // value "a=b".
    const auto eq = a.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = asciiLowerCopy(a.substr(0, eq));
    bool ok = false;
    for (std::string_view k : known) ok = ok || k == key;
    // Keys are lowered before this test, so "Name=" after "name=" counts as a repeat.
    if (!ok || out.contains(key)) return std::nullopt;
    out[key] = a.substr(eq + 1);
  }
  return out;
}

bool addressOfFamily(const std::string& text, bool v6) {
  const std::string_view plain = std::string_view(text).substr(0, text.find('%'));
  return v6 ? parseIPv6(plain).has_value() && !parseIPv4OrMapped(plain) : parseIPv4(plain).has_value();
}

int invalidAddress(const StandInContext& ctx, const std::string& address, bool v6) {
  ctx.out("Invalid address parameter (" + address + "). It should be a valid " + (v6 ? "IPv6" : "IPv4") +
          " address.\r\n\r\n");
  return 1;
}

// Adds the line ends itself, so the messages returned from inside a change carry none.
int changeFailed(const StandInContext& ctx, const Error& e) {
  ctx.out(e.message() + "\r\n\r\n");
  return 1;
}

// Checks all arguments before ctx.change, so a malformed command is refused without touching the
// network document.
int setDNSServers(const StandInContext& ctx, bool v6, const std::vector<std::string>& rest) {
  auto args = keywordArgs(rest, {"name", "source", "address", "register", "validate"});
  if (!args) {
    ctx.out("The syntax supplied for this command is not valid. Check help for the correct syntax.\r\n\r\n");
    return 1;
  }
  if (!args->contains("name") || !args->contains("source")) {
    ctx.out(missingParameters);
    return 1;
  }
  const std::string source = asciiLowerCopy((*args)["source"]);
  // Stays empty for "dhcp" and for a static "none", so simSetDNSSource gets the source with no
  // servers.
  std::string nameServer;
  if (source == "static") {
    if (!args->contains("address")) {
      ctx.out(missingParameters);
      return 1;
    }
    const std::string address = (*args)["address"];
    if (asciiLowerCopy(address) != "none") {
      if (!addressOfFamily(address, v6)) return invalidAddress(ctx, address, v6);
      nameServer = address;
    }
  } else if (source == "dhcp") {
    // An address contradicts the DHCP source, so the pair is refused as a syntax error.
    if (args->contains("address")) {
      ctx.out("The syntax supplied for this command is not valid. Check help for the correct syntax.\r\n\r\n");
      return 1;
    }
  } else {
    ctx.out("The parameter is incorrect.\r\n\r\n");
    return 1;
  }
  auto st = ctx.change(Doc::network, [&](nlohmann::ordered_json& network) {
    return simSetDNSSource(network, (*args)["name"], v6, source, nameServer);
  });
  if (!st) return changeFailed(ctx, st.error());
  return 0;
}

int addDNSServers(const StandInContext& ctx, bool v6, const std::vector<std::string>& rest) {
  auto args = keywordArgs(rest, {"name", "address", "index", "validate"});
  if (!args) {
    ctx.out("The syntax supplied for this command is not valid. Check help for the correct syntax.\r\n\r\n");
    return 1;
  }
  if (!args->contains("name") || !args->contains("address")) {
    ctx.out(missingParameters);
    return 1;
  }
  const std::string address = (*args)["address"];
  if (!addressOfFamily(address, v6)) return invalidAddress(ctx, address, v6);
  std::size_t index = 0;  // 0: at the end
  if (args->contains("index")) {
    const std::string& text = (*args)["index"];
    // The length and digit tests come first so that std::stoul cannot throw. Zero is refused
    // because index 0 already stands for "at the end" below.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0) {
      ctx.out("The parameter is incorrect.\r\n\r\n");
      return 1;
    }
    index = std::stoul(text);
  }
  auto st = ctx.change(Doc::network, [&](nlohmann::ordered_json& network) -> Status {
    // Read from the document being changed, so the new list is built on the same state it is
    // written to.
    auto adapters = simAdapters(network);
    if (!adapters) return fail(adapters.error());
    const SimAdapter* a = simFindAdapter(*adapters, (*args)["name"]);
    if (a == nullptr || !a->family(v6).enabled) {
      return fail("The filename, directory name, or volume label syntax is incorrect.");
    }
    // Starts from the stored static list, not from the effective servers that show prints. Without
    // a stored list the new address becomes the only one.
    std::vector<std::string> servers = simSplitNameServer(a->family(v6).dns.nameServer.value_or(""));
    for (const std::string& s : servers) {
      if (s == address) return fail("The object already exists.");
    }
    // The index is 1-based: with servers A and B, index 2 inserts at position 1 and gives A, new,
    // B. An index past the end, such as 9, appends.
    const std::size_t at = index == 0 || index > servers.size() ? servers.size() : index - 1;
    servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(at), address);
    std::string joined;
    for (const std::string& s : servers) joined += (joined.empty() ? "" : ",") + s;
    // Adding a server makes the source static, whatever it was before.
    return simSetDNSSource(network, (*args)["name"], v6, "static", joined);
  });
  if (!st) return changeFailed(ctx, st.error());
  return 0;
}

}  // namespace netsh_program

int netshMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace netsh_program;
  std::vector<std::string> words;
  // Lowered words serve only to recognise the command; rest is cut from args so that adapter names
  // keep their case.
  for (const std::string& a : args) words.push_back(asciiLowerCopy(a));
  // The size test comes first because it guards both the indexing here and args.begin() + 4 below.
  if (words.size() >= 4 && words[0] == "interface" && (words[1] == "ipv4" || words[1] == "ipv6")) {
    const bool v6 = words[1] == "ipv6";
    const std::vector<std::string> rest(args.begin() + 4, args.end());
    if (words[2] == "show" && words[3] == "dnsservers") return showDNSServers(ctx, v6, rest);
    if (words[2] == "set" && words[3] == "dnsservers") return setDNSServers(ctx, v6, rest);
    if (words[2] == "add" && words[3] == "dnsservers") return addDNSServers(ctx, v6, rest);
  }
  return notSimulatedMain(ctx, args);
}

}  // namespace vk::winsim
