// The simulated machine's routing as a lookup sees it, parsed once and kept in memory while
// network.json stays the same file. Windows answers a best-route lookup with one system call;
// re-reading and parsing the document on every lookup would make the simulation, not the
// caller, the cost being measured.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "winsim/routing_table.h"

namespace vk::winsim {

struct SimRoutingState {
  std::vector<SimRoute> routes;
  std::vector<SimInterfaceAddress> addresses;
};

// The routing state of the machine in the folder (opened and made as Machine::open does when
// the document is missing). Served from memory while network.json keeps its identity (device,
// inode, size, modification and change times to the nanosecond) and its change counter (moved
// by every write through the machine, a stand-in's run included) stands still, so a change
// written by any process is seen by the next call. Where the counter cannot be had, a document
// changed so recently that a later change could share its time stamps is read again on every
// call until it settles. Safe to call from several threads.
Result<std::shared_ptr<const SimRoutingState>> simRoutingState(const std::string& machineDir);

// The same for this thread alone, valid until its next call: what a route look-up uses, at the
// cost of a memory read and a stat while nothing changed.
Result<const SimRoutingState*> simRoutingStateOfThisThread(const std::string& machineDir);

// Records the routing state of the network document just written (with the machine lock held)
// beside it, for the count its change counter will show once the write is complete: a reader
// in any process takes it instead of parsing the document, as long as both still match. A
// record that is lost or stale only costs that parse.
Status recordSimRoutingState(const std::string& machineDir, const nlohmann::ordered_json& network,
                             std::uint64_t changes);

}  // namespace vk::winsim
