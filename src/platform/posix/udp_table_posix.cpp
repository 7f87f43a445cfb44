// The simulated machine's UDP owner rows, and this process's own UDP sockets, so a proxy that
// has bound its port appears in the table as it does on Windows.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "base/address_family.h"
#include "platform/udp_table.h"
#include "winsim/state.h"
#include "winsim/udp_table.h"

namespace vk::platform {
namespace {

constexpr std::uint32_t kErrorInvalidData = 13;

// Reads the links of this process's open descriptors; a socket's link carries the inode number
// that the kernel's UDP tables also list. An unreadable directory gives an empty set.
std::set<std::string> ownSocketInodes() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.starts_with("socket:[") && target.ends_with("]")) {
      // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14, so
      // 5 are kept from position 8.
      out.insert(target.substr(8, target.size() - 9));
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "0100007F:0035" (the kernel's words in host order, little-endian here) to an address text
// and a port.
bool parseProcAddress(const std::string& text, bool v6, std::string& address, std::uint16_t& port) {
  // Fixes the length before the text is indexed: for IPv4 the colon is at 8 and the whole is 13
  // long. A missing colon fails here too.
  const auto colon = text.find(':');
  const std::size_t hexLen = v6 ? 32 : 8;
  if (colon != hexLen || text.size() != colon + 5) return false;
  std::uint8_t bytes[16] = {};
  for (std::size_t word = 0; word < hexLen / 8; ++word) {
    for (std::size_t b = 0; b < 4; ++b) {
      // Takes each word's digit pairs from last to first: "0100007F" gives 7F, 00, 00, 01, which
      // is 127.0.0.1.
      const int hi = hexDigit(text[word * 8 + (3 - b) * 2]), lo = hexDigit(text[word * 8 + (3 - b) * 2 + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes[word * 4 + b] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
  }
  unsigned value = 0;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) return false;
    // The port is already in reading order, so it is not swapped: "0035" is 53. Four digits cannot
    // exceed 65535.
    value = value * 16 + static_cast<unsigned>(d);
  }
  port = static_cast<std::uint16_t>(value);
  if (!v6) {
    address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
              std::to_string(bytes[3]);
    return true;
  }
  std::ostringstream out;
  for (int g = 0; g < 8; ++g) {
    if (g > 0) out << ':';
    // Zero groups are written out, not shortened: the loopback address becomes 0:0:0:0:0:0:0:1.
    out << std::hex << ((bytes[g * 2] << 8) | bytes[g * 2 + 1]);
  }
  address = out.str();
  return true;
}

// Joins the kernel's UDP table with this process's socket inodes and keeps the matches. A family
// other than kAFInet6 reads the IPv4 table.
std::vector<winsim::SimUDPRow> ownRows(int family) {
  std::vector<winsim::SimUDPRow> rows;
  const std::set<std::string> inodes = ownSocketInodes();
  if (inodes.empty()) return rows;
  const bool v6 = family == kAFInet6;
  std::ifstream in(v6 ? "/proc/net/udp6" : "/proc/net/udp");
  std::string line;
  std::getline(in, line);  // header
  for (int n = 0; n < 65536 && std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    // The inode is the tenth field, so the nine before it are read just to reach it. A line with
    // fewer is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    if (!inodes.contains(inode)) continue;
    winsim::SimUDPRow row;
    if (!parseProcAddress(local, v6, row.localAddress, row.localPort)) continue;
    row.pid = static_cast<std::uint32_t>(::getpid());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Both sources are read anew on each call, so a port bound since the last call shows up. An
// unreadable machine gives an error code instead of a table with own rows only.
std::uint32_t extendedUDPTableOwnerPID(int family, std::uint8_t* buffer, std::uint32_t& size) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return kErrorInvalidData;
  auto doc = machine->readState(winsim::Doc::processes);
  if (!doc) return kErrorInvalidData;
  return winsim::simExtendedUDPTable(*doc, family, ownRows(family), buffer, size);
}

}  // namespace vk::platform
