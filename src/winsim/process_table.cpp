/*
 * Keeps a machine's process list and TCP owner rows in one JSON document and answers the extended
 * TCP table call from it. The readers drop an entry they cannot use and keep the rest, while the
 * setters replace one key of the document and leave the others alone. A table call reads the
 * document afresh, turns the rows into a byte image and compares its length with the caller's
 * buffer. The stored knobs can override that outcome, and a forced growth is counted down in the
 * document, so successive calls share it.
 */
#include "winsim/process_table.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/ip_address.h"
#include "winsim/json_fields.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::size_t kRowBytes = 24;

void putLE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Shifts rather than a memory copy, so the byte order does not depend on the host: 5 becomes 05
  // 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// First octet in the lowest-order byte.
std::uint32_t addressValue(const IPv4Bytes& ip) {
  return std::uint32_t{ip[0]} | (std::uint32_t{ip[1]} << 8) | (std::uint32_t{ip[2]} << 16) |
         (std::uint32_t{ip[3]} << 24);
}

// Network byte order in the low 16 bits.
std::uint32_t portValue(std::uint16_t port) { return static_cast<std::uint32_t>(((port & 0xFFu) << 8) | (port >> 8)); }

}  // namespace

std::vector<SimProcess> simProcesses(const json& doc) {
  std::vector<SimProcess> out;
  const json* list = arrayAt(doc, "processes");
  if (list == nullptr) return out;
  for (const json& p : *list) {
    if (!p.is_object()) continue;
    auto pid = integerAt<std::uint32_t>(p, "pid");
    auto name = textAt(p, "name");
    // pid and name are required; without an imagePath the entry is still kept.
    if (!pid || !name) continue;
    out.push_back({*pid, *name, textAt(p, "imagePath")});
  }
  return out;
}

std::vector<SimTCPRow> simTCPRows(const json& doc) {
  std::vector<SimTCPRow> out;
  const json* list = arrayAt(doc, "tcpOwners");
  if (list == nullptr) return out;
  for (const json& r : *list) {
    if (!r.is_object()) continue;
    SimTCPRow row;
    auto state = integerAt<std::uint32_t>(r, "state");
    auto local = textAt(r, "localAddress");
    auto localPort = integerAt<std::uint16_t>(r, "localPort");
    auto remote = textAt(r, "remoteAddress");
    auto remotePort = integerAt<std::uint16_t>(r, "remotePort");
    auto pid = integerAt<std::uint32_t>(r, "pid");
    if (!state || !local || !localPort || !remote || !remotePort || !pid) continue;
    // Addresses stay text but must parse here, so rows read from the document do not need the
    // fallbacks in simTCPTableImage.
    if (!parseIPv4(*local) || !parseIPv4(*remote)) continue;
    out.push_back({*state, *local, *localPort, *remote, *remotePort, *pid});
  }
  return out;
}

SimTCPTableCalls simTCPTableCalls(const json& doc) {
  SimTCPTableCalls calls;
  if (!doc.is_object()) return calls;
  auto it = doc.find("tcpTableCalls");
  if (it == doc.end() || !it->is_object()) return calls;
  calls.sizeQueryCode = integerAt<std::uint32_t>(*it, "sizeQueryCode");
  calls.sizeQuerySize = integerAt<std::uint32_t>(*it, "sizeQuerySize").value_or(0);
  calls.fillCode = integerAt<std::uint32_t>(*it, "fillCode");
  // Read as 16 bits unsigned, so the count fits an int and is not negative.
  calls.growFills = static_cast<int>(integerAt<std::uint16_t>(*it, "growFills").value_or(0));
  return calls;
}

std::vector<std::uint8_t> simTCPTableImage(const std::vector<SimTCPRow>& rows) {
  std::vector<std::uint8_t> out;
  // The count plus 24 bytes per row: two rows make 4 + 48 = 52 bytes.
  out.reserve(4 + kRowBytes * rows.size());
  putLE(out, static_cast<std::uint32_t>(rows.size()));
  for (const SimTCPRow& row : rows) {
    putLE(out, row.state);
    putLE(out, addressValue(parseIPv4(row.localAddress).value_or(IPv4Bytes{})));
    // 443 is 0x01BB; portValue swaps it to 0xBB01, which putLE writes as 01 BB 00 00.
    putLE(out, portValue(row.localPort));
    putLE(out, addressValue(parseIPv4(row.remoteAddress).value_or(IPv4Bytes{})));
    putLE(out, portValue(row.remotePort));
    putLE(out, row.pid);
  }
  return out;
}

Status setSimProcesses(const Machine& machine, const std::vector<SimProcess>& processes) {
  return machine.withState(Doc::processes, [&](json& doc) {
    json list = json::array();
    for (const SimProcess& p : processes) {
      json entry = {{"pid", p.pid}, {"name", p.name}};
      entry["imagePath"] = p.imagePath ? json(*p.imagePath) : json(nullptr);
      list.push_back(std::move(entry));
    }
    doc["processes"] = std::move(list);
    return Status{};
  });
}

// Rows are stored unchecked; one whose address does not parse stays in the document but is left
// out by simTCPRows.
Status setSimTCPRows(const Machine& machine, const std::vector<SimTCPRow>& rows) {
  return machine.withState(Doc::processes, [&](json& doc) {
    json list = json::array();
    for (const SimTCPRow& r : rows) {
      list.push_back({{"state", r.state},
                      {"localAddress", r.localAddress},
                      {"localPort", r.localPort},
                      {"remoteAddress", r.remoteAddress},
                      {"remotePort", r.remotePort},
                      {"pid", r.pid}});
    }
    doc["tcpOwners"] = std::move(list);
    return Status{};
  });
}

Status setSimTCPTableCalls(const Machine& machine, const SimTCPTableCalls& calls) {
  return machine.withState(Doc::processes, [&](json& doc) {
    // Built anew, so a code left unset here also removes one stored earlier.
    json knobs = json::object();
    if (calls.sizeQueryCode) knobs["sizeQueryCode"] = *calls.sizeQueryCode;
    knobs["sizeQuerySize"] = calls.sizeQuerySize;
    if (calls.fillCode) knobs["fillCode"] = *calls.fillCode;
    knobs["growFills"] = calls.growFills;
    doc["tcpTableCalls"] = std::move(knobs);
    return Status{};
  });
}

// The checks run in order of precedence: forced size query code, forced fill code, forced growth,
// then the real comparison. size is the capacity on entry and the reported size on return; it
// keeps its value when the document cannot be read.
std::uint32_t simExtendedTCPTable(const Machine& machine, std::uint8_t* buffer, std::uint32_t& size) {
  auto doc = machine.readState(Doc::processes);
  if (!doc) return kErrorInvalidData;
  const SimTCPTableCalls calls = simTCPTableCalls(*doc);
  const std::vector<std::uint8_t> image = simTCPTableImage(simTCPRows(*doc));
  auto needed = static_cast<std::uint32_t>(image.size());
  if (buffer == nullptr && calls.sizeQueryCode) {
    size = calls.sizeQuerySize;
    return *calls.sizeQueryCode;
  }
  // The buffer stays unwritten, and growFills is not counted down while a fill code is set.
  if (buffer != nullptr && calls.fillCode) {
    size = needed;
    return *calls.fillCode;
  }
  if (buffer != nullptr && calls.growFills > 0) {
    // Connections opened since the size was taken: the buffer is one row short, however large.
    (void)machine.withState(Doc::processes, [](json& d) {
      json& knobs = d["tcpTableCalls"];
      knobs["growFills"] = knobs.value("growFills", 1) - 1;
      return Status{};
    });
    // Starts from the larger of the two, so the answer exceeds both: with 28 bytes needed, a size
    // of 28 gives 52 and a size of 100 gives 124.
    size = (size > needed ? size : needed) + static_cast<std::uint32_t>(kRowBytes);
    return kErrorInsufficientBuffer;
  }
  // A null buffer is a size query, so it ends here whatever size holds.
  if (buffer == nullptr || size < needed) {
    size = needed;
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, image.data(), image.size());
  size = needed;
  return 0;
}

}  // namespace vk::winsim
