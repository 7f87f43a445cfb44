// As Get-DnsClient, Get-NetAdapter -InterfaceIndex (hidden adapters included; the loopback
// pseudo-interface is no adapter), Get-/Enable-/Disable-NetAdapterBinding -ComponentID
// ms_tcpip6 and ConvertTo-Json would answer over the network model.
#include "winsim/program/ps_ipv6_bindings.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/guid.h"
#include "base/text.h"
#include "winsim/network_model.h"

namespace vk::winsim {
namespace ps_ipv6_bindings_program {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;

// The script's own error output when a command stops it.
int stopped(const StandInContext& ctx, const std::string& command, const std::string& message) {
  // Imitates the error text of a cmdlet and returns 1 for the caller to pass on as the exit code.
  // What was already changed before the stop is not undone here.
  ctx.err(command + " : " + message + "\r\nAt line:1 char:1\r\n    + CategoryInfo          : ObjectNotFound: (" +
          command + ":String) [" + command + "], CimJobException\r\n    + FullyQualifiedErrorId : CmdletizationQuery_" +
          "NotFound," + command + "\r\n \r\n");
  return 1;
}

std::string notFound(std::uint32_t index) {
  return "No MSFT_NetAdapter objects found with property 'InterfaceIndex' equal to '" + std::to_string(index) +
         "'.  Verify the value of the property and retry.";
}

// The value after "<name> = " on the script's line of that variable.
std::optional<std::string_view> assignment(const std::vector<std::string_view>& body, std::string_view name) {
  // The blanks and the equals sign are part of the prefix, so a search for "$index" does not pick
  // up the line "$indexes = @(7)".
  const std::string prefix = std::string(name) + " = ";
  for (std::string_view line : body) {
    line = trimSpace(line);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

// Accepts plain decimal digits that fill the whole text and fit 32 bits. A sign, a blank, empty
// text or 4294967296 gives nullopt, never a partial number.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// "@(7,12)".
std::optional<std::vector<std::uint32_t>> indexList(const std::vector<std::string_view>& body) {
  auto value = assignment(body, "$indexes");
  if (!value || !value->starts_with("@(") || !value->ends_with(")")) return std::nullopt;
  // Strips the two characters in front and the one behind: "@(7,12)" has 7 characters, so 4 are
  // taken from position 2, giving "7,12". "@()" leaves nothing and yields an empty list, which is
  // valid and distinct from nullopt.
  std::string_view inner = value->substr(2, value->size() - 3);
  std::vector<std::uint32_t> out;
  while (!inner.empty()) {
    const auto comma = inner.find(',');
    auto n = number(inner.substr(0, comma));
    // One bad element rejects the whole list, so no script acts on half of its indexes. Blanks
    // count as bad: "7, 12" fails.
    if (!n) return std::nullopt;
    out.push_back(*n);
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return out;
}

// Matches the IPv4 interface index only and skips the loopback. The pointer leads into the
// caller's vector and is good only while that vector lives unchanged.
const SimAdapter* adapterAt(const std::vector<SimAdapter>& adapters, std::uint32_t index) {
  for (const SimAdapter& a : adapters) {
    if (a.ifIndex == index && a.ifType != kIfTypeSoftwareLoopback) return &a;
  }
  return nullptr;
}

// Wider than adapterAt: it takes either family's index and keeps the loopback, so an interface
// that is no adapter can still be given a name.
const SimAdapter* dnsClientAt(const std::vector<SimAdapter>& adapters, std::uint32_t index) {
  for (const SimAdapter& a : adapters) {
    if (a.ifIndex == index || a.ipv6IfIndex == index) return &a;
  }
  return nullptr;
}

int parseError(const StandInContext& ctx, std::string_view what) {
  ctx.err("winsim: the TCP/IPv6 script has no valid " + std::string(what) + " line\r\n");
  return 1;
}

Result<std::vector<SimAdapter>> adapters(const StandInContext& ctx) { return simReadAdapters(ctx.machine()); }

// The single place where this code alters the binding. Going through ctx.change applies the edit
// to the network document, and its failure comes back as the Status.
Status setBinding(const StandInContext& ctx, const std::string& guid, bool enabled) {
  return ctx.change(Doc::network, [&](json& network) { return simSetTCPIP6Binding(network, guid, enabled); });
}

}  // namespace ps_ipv6_bindings_program

// Reports one object per requested index, in the order asked and with repeats kept, all from a
// single read of the adapters. An unknown index is not an error: it gets a row with detected
// false.
int psIPv6Inspect(const StandInContext& ctx, const std::vector<std::string_view>& body) {
  using namespace ps_ipv6_bindings_program;
  const auto indexes = indexList(body);
  if (!indexes) return parseError(ctx, "$indexes");
  auto sims = adapters(ctx);
  if (!sims) return stopped(ctx, "Get-NetAdapter", sims.error().message());
  json out = json::array();
  for (std::uint32_t index : *indexes) {
    const SimAdapter* adapter = adapterAt(*sims, index);
    const SimAdapter* client = dnsClientAt(*sims, index);
    // An adapter without a stored binding counts as not detected, the same as a missing adapter.
    // This test also guards the dereference of tcpip6Binding below.
    const bool detected = adapter != nullptr && adapter->tcpip6Binding.has_value();
    // The name falls back in steps: the adapter's alias, then the DNS client's, then the number
    // itself, such as "#12".
    std::string alias = "#" + std::to_string(index);
    if (adapter != nullptr) {
      alias = adapter->alias;
    } else if (client != nullptr) {
      alias = client->alias;
    }
    out.push_back({{"interface_index", index},
                   {"interface_alias", alias},
                   {"adapter_status", adapter != nullptr ? adapter->status : std::string("Не найден")},
                   {"detected", detected},
                   {"enabled", detected && *adapter->tcpip6Binding},
                   {"interface_guid", adapter != nullptr ? adapter->guid : std::string()}});
  }
  ctx.out(out.dump() + "\r\n");
  return 0;
}

// Handles the indexes one by one and gathers failures, so one missing adapter does not keep the
// rest from being enabled. The exit code is 0 even then, and callers must look at the errors list.
// Failing to read the adapters does end the script at once.
int psIPv6Enable(const StandInContext& ctx, const std::vector<std::string_view>& body) {
  using namespace ps_ipv6_bindings_program;
  const auto indexes = indexList(body);
  if (!indexes) return parseError(ctx, "$indexes");
  json errors = json::array();
  for (std::uint32_t index : *indexes) {
    // Each index reads the adapters afresh, as the cmdlets do.
    auto sims = adapters(ctx);
    if (!sims) return stopped(ctx, "Get-NetAdapter", sims.error().message());
    const SimAdapter* adapter = adapterAt(*sims, index);
    Status st = adapter != nullptr ? setBinding(ctx, adapter->guid, true) : Status(fail(notFound(index)));
    if (!st) errors.push_back("Интерфейс #" + std::to_string(index) + ": " + st.error().message());
  }
  ctx.out(json{{"errors", errors}}.dump() + "\r\n");
  return 0;
}

// Turns the binding off only if the adapter at the index still has the GUID the script names,
// because an index alone could by then belong to another adapter.
int psIPv6Disable(const StandInContext& ctx, const std::vector<std::string_view>& body) {
  using namespace ps_ipv6_bindings_program;
  const auto indexText = assignment(body, "$index");
  const auto index = indexText ? number(*indexText) : std::nullopt;
  if (!index) return parseError(ctx, "$index");
  const auto guidText = assignment(body, "$guid");
  // The length check matters for a lone quote, which both starts and ends with one and would make
  // size() - 2 wrap around.
  if (!guidText || guidText->size() < 2 || !guidText->starts_with('\'') || !guidText->ends_with('\'')) {
    return parseError(ctx, "$guid");
  }
  const std::string wanted(guidText->substr(1, guidText->size() - 2));
  auto sims = adapters(ctx);
  if (!sims) return stopped(ctx, "Get-NetAdapter", sims.error().message());
  const SimAdapter* adapter = adapterAt(*sims, *index);
  if (adapter == nullptr) return stopped(ctx, "Get-NetAdapter", notFound(*index));
  // Only the adapter's GUID is brought to canonical form, so the script has to supply its own
  // already in that form.
  const bool same = canonicalGUID(adapter->guid).value_or("") == wanted;
  if (same) {
    if (Status st = setBinding(ctx, adapter->guid, false); !st) {
      return stopped(ctx, "Disable-NetAdapterBinding", st.error().message());
    }
  }
  // A GUID mismatch is a normal answer with exit code 0: disabled is false, nothing was changed,
  // and adapter_guid shows what sits at the index now.
  ctx.out(json{{"disabled", same}, {"adapter_guid", adapter->guid}}.dump() + "\r\n");
  return 0;
}

}  // namespace vk::winsim
