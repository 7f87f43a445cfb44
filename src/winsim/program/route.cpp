// route.exe: ADD, CHANGE and DELETE of IPv4 routes in network.json, in the forms the system
// uses: "ADD dest MASK m gateway [METRIC n] [IF i]", the same with CHANGE, and
// "DELETE dest MASK m [gateway]". -p marks an added route persistent; -4 is accepted.
//
// A route counts as existing when a stored route has the same destination and prefix on the
// same interface, whatever its next hop: then ADD fails with "The object already exists."
// and CHANGE is the way to set it. A Russian machine ("uiLanguage" "ru-RU") answers in the
// Russian texts, printed in the console's code page as Windows does.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "base/ip_address.h"
#include "base/text.h"
#include "winsim/program/standin.h"
#include "winsim/routing_table.h"

namespace vk::winsim {
namespace route_program {

using json = nlohmann::ordered_json;

const char* const usage =
    "\r\nManipulates network routing tables.\r\n\r\n"
    "ROUTE [-f] [-p] [-4|-6] command [destination]\r\n"
    "                  [MASK netmask]  [gateway] [METRIC metric]  [IF interface]\r\n\r\n";

enum class Verb { add, change, del };

// What route.exe says about a command that reached the routing table.
struct Layout {
  std::string_view ok;
  std::string_view failed[3];  // by Verb: "The route addition failed: "
  std::string_view exists, notFound, incorrect, badMask;
};

constexpr Layout kEnglish = {
    .ok = " OK!\r\n",
    .failed = {"The route addition failed: ", "The route change failed: ", "The route deletion failed: "},
    .exists = "The object already exists.",
    .notFound = "Element not found.",
    .incorrect = "The parameter is incorrect.",
    .badMask = "The specified mask parameter is invalid.",
};

constexpr Layout kRussian = {
    .ok = " ОК!\r\n",
    .failed = {"Ошибка добавления маршрута: ", "Ошибка изменения маршрута: ", "Ошибка удаления маршрута: "},
    .exists = "Объект уже существует.",
    .notFound = "Элемент не найден.",
    .incorrect = "Параметр задан неверно.",
    .badMask = "Указан недопустимый параметр маски.",
};

const Layout& layoutOf(const StandInContext& ctx) {
  return primaryLanguage(ctx.locale().language) == "ru" ? kRussian : kEnglish;
}

struct RouteCommand {
  Verb verb = Verb::add;
  IPv4Bytes destination{};
  int prefixLength = 32;
  std::optional<IPv4Bytes> gateway;
  int metric = 1;
  std::optional<std::uint32_t> ifIndex;
  bool persistent = false;
};

struct Outcome {
  int code = 0;
  std::string text;
};

std::optional<int> prefixFromMask(const IPv4Bytes& mask) {
  const std::uint32_t v =
      (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) | (std::uint32_t{mask[2]} << 8) | mask[3];
  int n = 0;
  while (n < 32 && (v & (0x80000000u >> n)) != 0) ++n;
  if (n < 32 && (v << n) != 0) return std::nullopt;  // not contiguous
  return n;
}

std::optional<std::int64_t> decimal(const std::string& text, std::int64_t lo, std::int64_t hi) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::string failedText(const Layout& l, Verb verb, std::string_view reason) {
  return std::string(l.failed[static_cast<int>(verb)]) + std::string(reason) + "\r\n\r\n";
}

// Outcome with a non-zero code when the command line is wrong.
std::variant<RouteCommand, Outcome> parse(const Layout& l, const std::vector<std::string>& args) {
  RouteCommand cmd;
  std::size_t i = 0;
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    const std::string flag = toLower(args[i]);
    if (flag == "-p") {
      cmd.persistent = true;
    } else if (flag != "-4") {
      return Outcome{1, usage};
    }
  }
  if (i >= args.size()) return Outcome{1, usage};
  const std::string verb = toLower(args[i++]);
  if (verb == "print") return Outcome{-1, ""};
  if (verb == "add") {
    cmd.verb = Verb::add;
  } else if (verb == "change") {
    cmd.verb = Verb::change;
  } else if (verb == "delete") {
    cmd.verb = Verb::del;
  } else {
    return Outcome{1, usage};
  }
  if (i >= args.size()) return Outcome{1, usage};
  auto dest = parseIPv4(args[i]);
  if (!dest) return Outcome{1, "Route: bad destination address " + args[i] + "\r\n"};
  cmd.destination = *dest;
  ++i;
  std::optional<IPv4Bytes> mask;
  while (i < args.size()) {
    const std::string word = toLower(args[i]);
    if ((word == "mask" || word == "metric" || word == "if") && i + 1 >= args.size()) return Outcome{1, usage};
    if (word == "mask") {
      mask = parseIPv4(args[i + 1]);
      if (!mask) return Outcome{1, "Route: bad gateway address netmask\r\n"};
      i += 2;
    } else if (word == "metric") {
      auto metric = decimal(args[i + 1], 1, 9999);
      if (!metric) return Outcome{1, "Route: bad argument " + args[i + 1] + "\r\n"};
      cmd.metric = static_cast<int>(*metric);
      i += 2;
    } else if (word == "if") {
      auto index = decimal(args[i + 1], 1, 0xffffffffLL);
      if (!index) return Outcome{1, "Route: bad argument " + args[i + 1] + "\r\n"};
      cmd.ifIndex = static_cast<std::uint32_t>(*index);
      i += 2;
    } else if (!cmd.gateway) {
      cmd.gateway = parseIPv4(args[i]);
      if (!cmd.gateway) return Outcome{1, "Route: bad gateway address " + args[i] + "\r\n"};
      ++i;
    } else {
      return Outcome{1, usage};
    }
  }
  if (mask) {
    auto prefix = prefixFromMask(*mask);
    if (!prefix) return Outcome{1, failedText(l, cmd.verb, l.badMask)};
    cmd.prefixLength = *prefix;
  }
  // Host bits set under the mask are refused as Windows refuses them.
  for (int bit = cmd.prefixLength; bit < 32; ++bit) {
    if ((cmd.destination[static_cast<std::size_t>(bit / 8)] & (0x80 >> (bit % 8))) != 0) {
      return Outcome{1, failedText(l, cmd.verb, l.badMask)};
    }
  }
  if (cmd.verb != Verb::del && !cmd.gateway) return Outcome{1, usage};
  return cmd;
}

bool adapterExists(const json& network, std::uint32_t ifIndex) {
  for (const SimInterfaceAddress& a : simInterfaceAddresses(network)) {
    if (a.ifIndex == ifIndex) return true;
  }
  return false;
}

bool sameTarget(const json& route, const RouteCommand& cmd) {
  if (!route.is_object() || route.value("family", "ipv4") != "ipv4") return false;
  auto dest = parseIPv4(route.value("destination", ""));
  return dest && *dest == cmd.destination && route.value("prefixLength", -1) == cmd.prefixLength;
}

// The interface the gateway is reached on: the one named, which must hold the gateway on its
// link, or the one whose link holds it.
std::variant<std::uint32_t, Outcome> gatewayInterface(const Layout& l, const json& network, const RouteCommand& cmd) {
  if (cmd.ifIndex && !adapterExists(network, *cmd.ifIndex)) return Outcome{1, failedText(l, cmd.verb, l.notFound)};
  auto onLink = simOnLinkInterface(network, *cmd.gateway);
  if (!onLink) return Outcome{1, failedText(l, cmd.verb, l.incorrect)};
  if (cmd.ifIndex) {
    bool held = false;
    for (const SimInterfaceAddress& a : simInterfaceAddresses(network)) {
      held = held || (a.ifIndex == *cmd.ifIndex && simPrefixContains(a.address, a.prefixLength, *cmd.gateway));
    }
    if (!held) return Outcome{1, failedText(l, cmd.verb, l.incorrect)};
    return *cmd.ifIndex;
  }
  return *onLink;
}

json routesOf(json& network) {
  auto it = network.find("routes");
  if (it == network.end() || !it->is_array()) network["routes"] = json::array();
  return network["routes"];
}

// Applies the command to the document and says what route.exe prints.
Outcome apply(const Layout& l, json& network, const RouteCommand& cmd) {
  json routes = routesOf(network);
  if (cmd.verb == Verb::del) {
    json kept = json::array();
    bool removed = false;
    for (const json& r : routes) {
      const bool hit = sameTarget(r, cmd) && (!cmd.gateway || parseIPv4(r.value("nextHop", "")) == cmd.gateway);
      if (hit) {
        removed = true;
      } else {
        kept.push_back(r);
      }
    }
    if (!removed) return {1, failedText(l, cmd.verb, l.notFound)};
    network["routes"] = std::move(kept);
    return {0, std::string(l.ok)};
  }
  const bool add = cmd.verb == Verb::add;
  auto ifIndex = gatewayInterface(l, network, cmd);
  if (auto* failed = std::get_if<Outcome>(&ifIndex)) return *failed;
  const std::uint32_t index = std::get<std::uint32_t>(ifIndex);
  json* existing = nullptr;
  for (json& r : routes) {
    if (sameTarget(r, cmd) && r.value("ifIndex", 0u) == index) existing = &r;
  }
  if (add && existing) return {1, failedText(l, cmd.verb, l.exists)};
  if (!add && !existing) return {1, failedText(l, cmd.verb, l.notFound)};
  if (add) {
    routes.push_back(json{{"family", "ipv4"},
                          {"destination", formatIPv4(cmd.destination)},
                          {"prefixLength", cmd.prefixLength},
                          {"nextHop", formatIPv4(*cmd.gateway)},
                          {"ifIndex", index},
                          {"metric", cmd.metric},
                          {"persistent", cmd.persistent}});
  } else {
    (*existing)["nextHop"] = formatIPv4(*cmd.gateway);
    (*existing)["metric"] = cmd.metric;
  }
  network["routes"] = std::move(routes);
  return {0, std::string(l.ok)};
}

}  // namespace route_program

int routeMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace route_program;
  const Layout& l = layoutOf(ctx);
  auto parsed = parse(l, args);
  if (auto* bad = std::get_if<Outcome>(&parsed)) {
    if (bad->code < 0) return notSimulatedMain(ctx, args);  // PRINT
    ctx.out(bad->text);
    return bad->code;
  }
  const RouteCommand& cmd = std::get<RouteCommand>(parsed);
  // Decided on a copy, so a run without effect prints what a real one would.
  auto network = ctx.machine().readState(Doc::network);
  if (!network) {
    ctx.err(network.error().message() + "\r\n");
    return 1;
  }
  const Outcome outcome = apply(l, *network, cmd);
  if (outcome.code == 0) {
    Status st = ctx.change(Doc::network, [&](json& doc) {
      (void)apply(l, doc, cmd);
      return Status{};
    });
    if (!st) {
      ctx.err(st.error().message() + "\r\n");
      return 1;
    }
  }
  ctx.out(outcome.text);
  return outcome.code;
}

}  // namespace vk::winsim
