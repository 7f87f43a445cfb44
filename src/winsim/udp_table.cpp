/*
 * Builds the byte image that a Windows UDP owner table call would return, from rows kept in a JSON
 * document and rows passed in by the caller. Reading drops malformed rows, the image builder keeps
 * those of one address family, and the call function applies the size protocol together with the
 * optional overrides from the same document. Only setSimUDPRows changes stored state; the rest
 * works on what it is given.
 */
#include "winsim/udp_table.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/address_family.h"
#include "base/ip_address.h"
#include "winsim/json_fields.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kErrorInsufficientBuffer = 122;

void putLE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Returns a reference into doc, or to one shared empty object when no overrides exist, so callers
// can look fields up without a null check. The result must not outlive doc.
const json& knobsOf(const json& doc, int family) {
  static const json none = json::object();
  auto calls = doc.find("udpTableCalls");
  if (calls == doc.end() || !calls->is_object()) return none;
  auto f = calls->find(family == kAFInet6 ? "ipv6" : "ipv4");
  return f != calls->end() && f->is_object() ? *f : none;
}

}  // namespace

std::vector<SimUDPRow> simUDPRows(const json& doc) {
  std::vector<SimUDPRow> out;
  if (!doc.is_object()) return out;
  auto list = doc.find("udpOwners");
  if (list == doc.end() || !list->is_array()) return out;
  for (const json& r : *list) {
    if (!r.is_object() || !r.contains("localAddress") || !r["localAddress"].is_string()) continue;
    auto port = integerAt<std::uint16_t>(r, "localPort");
    auto pid = integerAt<std::uint32_t>(r, "pid");
    if (!port || !pid) continue;
    SimUDPRow row{r["localAddress"].get<std::string>(), *port, *pid,
                  integerAt<std::uint32_t>(r, "scopeId").value_or(0)};
    if (!parseIPv4(row.localAddress) && !parseIPv6(row.localAddress)) continue;
    out.push_back(std::move(row));
  }
  return out;
}

Status setSimUDPRows(const Machine& machine, const std::vector<SimUDPRow>& rows) {
  return machine.withState(Doc::processes, [&](json& doc) -> Status {
    json list = json::array();
    for (const SimUDPRow& r : rows) {
      list.push_back(
          {{"localAddress", r.localAddress}, {"localPort", r.localPort}, {"pid", r.pid}, {"scopeId", r.scopeId}});
    }
    // The stored list is replaced as a whole, so rows set earlier do not survive unless passed
    // again.
    doc["udpOwners"] = std::move(list);
    return {};
  });
}

std::vector<std::uint8_t> simUDPTableImage(const std::vector<SimUDPRow>& rows, int family) {
  std::vector<std::uint8_t> rowBytes;
  std::uint32_t count = 0;
  for (const SimUDPRow& r : rows) {
    // A colon marks an IPv6 address. On the family side, any value other than kAFInet6 selects the
    // IPv4 rows.
    const bool v4 = !r.localAddress.contains(':');
    if (v4 != (family != kAFInet6)) continue;
    if (v4) {
      auto ip = parseIPv4(r.localAddress);
      if (!ip) continue;
      rowBytes.insert(rowBytes.end(), ip->begin(), ip->end());
    } else {
      auto ip = parseIPv6(r.localAddress);
      if (!ip) continue;
      rowBytes.insert(rowBytes.end(), ip->begin(), ip->end());
      putLE(rowBytes, r.scopeId);
    }
    // Swaps the two port bytes before the little-endian write, so they land in network order: 53
    // is 0x0035, becomes 0x3500 and is stored as 00 35 00 00.
    putLE(rowBytes, static_cast<std::uint32_t>(((r.localPort & 0xFFu) << 8) | (r.localPort >> 8)));
    putLE(rowBytes, r.pid);
    ++count;
  }
  std::vector<std::uint8_t> image;
  // The count comes first but is known only after filtering, hence the separate row buffer.
  putLE(image, count);
  image.insert(image.end(), rowBytes.begin(), rowBytes.end());
  return image;
}

std::uint32_t simExtendedUDPTable(const json& doc, int family, const std::vector<SimUDPRow>& extraRows,
                                  std::uint8_t* buffer, std::uint32_t& size) {
  std::vector<SimUDPRow> rows = simUDPRows(doc);
  rows.insert(rows.end(), extraRows.begin(), extraRows.end());
  const std::vector<std::uint8_t> image = simUDPTableImage(rows, family);
  const auto needed = static_cast<std::uint32_t>(image.size());
  const json& knobs = knobsOf(doc, family);
  if (buffer == nullptr) {
    size = needed;
    if (auto code = integerAt<std::uint32_t>(knobs, "sizeQueryCode")) return *code;
    return kErrorInsufficientBuffer;
  }
  // Tested before the size check, so a forced code wins even over a buffer that is too small, and
  // the buffer stays untouched.
  if (auto code = integerAt<std::uint32_t>(knobs, "fillCode")) {
    size = needed;
    return *code;
  }
  if (size < needed) {
    size = needed;
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, image.data(), image.size());
  // An override changes only the reported size; the whole image has been copied already.
  size = integerAt<std::uint32_t>(knobs, "fillSize").value_or(needed);
  return 0;
}

}  // namespace vk::winsim
