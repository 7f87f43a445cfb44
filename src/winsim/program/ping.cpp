// ping.exe: "-n count", "-w timeout" and an IPv4 target. It sends nothing: whether and how the
// target answers comes from "reachability" in network.json (true or "reply": echo replies;
// "unreachable": "Destination host unreachable" from this machine's own address, which
// Windows ends with exit code 0; false, "timeout" or no entry: every request times out).
//
// It takes the time Windows takes: a reply comes at once and the next request follows a second
// later; a request without a reply waits out its timeout ("-w", 4000 ms unless given). So
// "-n 2 -w 1500" takes about 1 s against a live host and 3 s against a dead one, times the
// machine's time scale. The lines are printed in the layout of the machine's language.
#include <nlohmann/json.hpp>
#include <string>

#include "base/format.h"
#include "base/ip_address.h"
#include "winsim/program/ping_layouts.h"
#include "winsim/program/standin.h"
#include "winsim/routing_table.h"

namespace vk::winsim {
namespace ping_program {

using json = nlohmann::ordered_json;

// More echo requests than this are not worth simulating.
constexpr std::int64_t kMaxSimulatedCount = 100;
constexpr std::chrono::milliseconds kDefaultWait{4000};
constexpr std::chrono::milliseconds kBetweenReplies{1000};

std::optional<std::int64_t> decimal(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

enum class Answer { reply, timeout, unreachable };

Answer answerFor(const json& network, const std::string& target) {
  auto map = network.find("reachability");
  if (map == network.end() || !map->is_object()) return Answer::timeout;
  auto it = map->find(target);
  if (it == map->end()) return Answer::timeout;
  if (it->is_boolean()) return it->get<bool>() ? Answer::reply : Answer::timeout;
  if (it->is_string() && it->get<std::string>() == "reply") return Answer::reply;
  if (it->is_string() && it->get<std::string>() == "unreachable") return Answer::unreachable;
  return Answer::timeout;
}

// The address an unreachable reply comes from: this machine's own on the route's interface.
std::string localSourceFor(const json& network, const IPv4Bytes& target) {
  auto route = simBestRoute(network, target);
  for (const SimInterfaceAddress& a : simInterfaceAddresses(network)) {
    if (!route || a.ifIndex == route->ifIndex) return formatIPv4(a.address);
  }
  return "0.0.0.0";
}

}  // namespace ping_program

int pingMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace ping_program;
  std::int64_t count = 4;
  std::chrono::milliseconds wait = kDefaultWait;
  std::string target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool option = a.size() >= 2 && (a[0] == '-' || a[0] == '/');
    if (!option) {
      if (!target.empty()) {
        ctx.out("Bad parameter " + a + ".\r\n");
        return 1;
      }
      target = a;
      continue;
    }
    const std::string name = a.substr(1);
    if (name != "n" && name != "w") return notSimulatedMain(ctx, args);
    if (i + 1 >= args.size()) {
      ctx.out("Value must be supplied for option -" + name + ".\r\n");
      return 1;
    }
    auto value = decimal(args[++i]);
    if (!value || (name == "n" && *value < 1) || *value > 4294967295LL) {
      ctx.out("Bad value for option -" + name + ", valid range is from " + (name == "n" ? "1" : "0") +
              " to 4294967295.\r\n");
      return 1;
    }
    if (name == "n") {
      count = *value;
    } else {
      wait = std::chrono::milliseconds(*value);
    }
  }
  if (target.empty()) {
    ctx.out("IP address must be specified.\r\n");
    return 1;
  }
  auto ip = parseIPv4(target);
  if (!ip) {
    ctx.out("Ping request could not find host " + target + ". Please check the name and try again.\r\n");
    return 1;
  }
  if (count > kMaxSimulatedCount) return notSimulatedMain(ctx, args);
  auto network = ctx.machine().readState(Doc::network);
  if (!network) {
    ctx.err(network.error().message() + "\r\n");
    return 1;
  }
  const Answer answer = answerFor(*network, target);
  const PingLayout& l = pingLayoutFor(primaryLanguage(ctx.locale().language));
  const std::string source = localSourceFor(*network, *ip);
  // Line by line, as the answers come.
  ctx.out("\r\n" + sformat(l.header, target) + "\r\n");
  for (std::int64_t n = 0; n < count; ++n) {
    switch (answer) {
      case Answer::reply:
        if (n > 0) ctx.wait(kBetweenReplies);
        ctx.out(sformat(l.reply, target) + "\r\n");
        break;
      case Answer::unreachable:
        ctx.wait(wait);
        ctx.out(sformat(l.unreachable, source) + "\r\n");
        break;
      case Answer::timeout:
        ctx.wait(wait);
        ctx.out(std::string(l.timedOut) + "\r\n");
        break;
    }
  }
  const std::int64_t received = answer == Answer::timeout ? 0 : count;
  const std::int64_t lost = count - received;
  std::string out = "\r\n" + sformat(l.statistics, target) + "\r\n" +
                    sformat(l.packets, count, received, lost, lost * 100 / count) + "\r\n";
  if (answer == Answer::reply) out += std::string(l.roundTrip) + "\r\n" + std::string(l.times) + "\r\n";
  ctx.out(out);
  return received > 0 ? 0 : 1;
}

}  // namespace vk::winsim
